// A host built with 16 callback slots that opens the plugin under 16 names,
// unloads each while keeping the objects, then opens a 17th copy: every
// unload gave its callback slot back. Prints the 17th's conversation.
//
//   reopen_after_unloads PATH_TO_PLUGIN WORK_FOLDER
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "marrowfinch/host.h"

int main(int argc, char** argv) {
    namespace host = marrowfinch::host;
    const std::vector<std::string> arguments = host::utf8_arguments(argc, argv);
    if (arguments.size() != 3) {
        std::cerr << "usage: reopen_after_unloads PATH_TO_PLUGIN WORK_FOLDER\n";
        return 2;
    }
    const std::filesystem::path plugin_file(host::native_path(arguments[1]));
    const std::filesystem::path folder(host::native_path(arguments[2]));
    std::filesystem::create_directories(folder);
    static_assert(host::CallbackSlot::kCount == 16, "built with 16 slots");
    std::vector<host::Plugin> unloaded;
    for (std::size_t i = 0; i <= host::CallbackSlot::kCount; ++i) {
        const std::filesystem::path copy =
            folder / ("copy" + std::to_string(i) + plugin_file.extension().string());
        std::filesystem::copy_file(plugin_file, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        host::OpenResult opened = host::Plugin::open(copy);
        if (!opened) {
            std::cerr << "copy " << i << ": " << host::to_string(opened.error) << ": "
                      << opened.message << '\n';
            return 1;
        }
        if (i < host::CallbackSlot::kCount) {
            opened.plugin->unload();
            unloaded.push_back(std::move(*opened.plugin));
            continue;
        }
        opened.plugin->load([](const host::LentReply& reply) {
            std::cout << "<- " << reply.name() << ' ' << reply.payload() << '\n';
        });
        opened.plugin->send("ping");
    }
    return 0;
}
