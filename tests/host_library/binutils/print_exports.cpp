// Prints what the host library reads of each file given: its verdict and
// every name it exports, for exports_match_binutils.py to hold against
// nm -D and objdump -p.
#include <cstdio>
#include <string>

#include "marrowfinch/host/library_exports.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const marrowfinch::host::LibraryExports read =
            marrowfinch::host::read_library_exports(argv[i]);
        std::printf("file %s\nstatus %d %s\n", argv[i], static_cast<int>(read.status),
                    read.problem.c_str());
        for (const std::string& name : read.exports) std::printf("export %s\n", name.c_str());
    }
    return 0;
}
