// The same host as host_example.c, in C++ with the host library
// (find_package(marrowfinch), target marrowfinch::host).
//
//   host_example_cpp PATH_TO_PLUGIN
#include <iostream>

#include "marrowfinch/host.h"

int main(int argc, char** argv) {
    namespace host = marrowfinch::host;
    const std::vector<std::string> arguments = host::utf8_arguments(argc, argv);
    if (arguments.size() != 2) {
        std::cerr << "usage: host_example_cpp PATH_TO_PLUGIN\n";
        return 2;
    }
    host::OpenResult opened = host::Plugin::open(arguments[1]);
    if (!opened) {
        std::cerr << opened.message << '\n';  // names the file and what is wrong with it
        return 1;
    }
    host::Plugin& plugin = *opened.plugin;
    std::cout << "runtime: " << plugin.runtime() << '\n';
    // Replies are lent for the call only: print them here, or keep() a copy.
    plugin.load([](const host::LentReply& reply) {
        std::cout << "<- " << reply.name() << ' ' << reply.payload() << '\n';
    });
    for (const char* event : {"ping", "stats"}) {
        std::cout << "-> " << event << " \n";
        plugin.send(event);
    }
    std::cout << "-> ui_message Hello, \"world\"\n";
    plugin.send("ui_message", R"(Hello, "world")");
    return 0;  // ~Plugin: PluginOnUnload, then the library goes
}
