// Prints what vesk-host's binary reader sees in each library file, one fact
// a line, for compare_with_binutils.py to hold against readelf and objdump.
#include <cstdio>
#include <string>

#include "binary/library_file.h"

// Each path argument goes through read_library_file in turn, and the result is flattened into
// labelled lines on standard output, below a file line that opens that path's block. A path that
// cannot be read costs only its own facts: the loop goes on to the next one, and the exit status
// ends as 1.
int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string error;
        const auto file = marrowfinch::vesk::read_library_file(argv[i], error);
        std::printf("file %s\n", argv[i]);
        if (!file) {
            std::printf("error %s\n", error.c_str());
            status = 1;
            continue;
        }
        std::printf("bits %d\nshared %d\nsymbols %d\n", file->word_bits,
                    file->is_shared_library ? 1 : 0, file->has_symbol_table ? 1 : 0);
        for (const std::string& name : file->exports) std::printf("export %s\n", name.c_str());
        for (const std::string& name : file->imports) std::printf("import %s\n", name.c_str());
        for (const auto& code : file->load_time_code) {
            std::printf("load %s|%s|0x%llx\n", code.where.c_str(), code.name.c_str(),
                        static_cast<unsigned long long>(code.address));
        }
        // The test asks whether a value is there and the star reads it, so a stack known not to be
        // executable prints 0 and an absent value prints no line.
        if (file->elf_executable_stack)
            std::printf("executable_stack %d\n", *file->elf_executable_stack ? 1 : 0);
        if (const auto& p = file->pe_protections) {
            std::printf("dynamic_base %d\nhigh_entropy_va %d\nnx_compat %d\n",
                        p->dynamic_base ? 1 : 0, p->high_entropy_va ? 1 : 0, p->nx_compat ? 1 : 0);
        }
    }
    return status;
}
