// `vesk-host scan FOLDER`: which files of a folder are plugins of this ABI
// for this machine, and why each other one is not, from the files alone.
#pragma once

#include <string>

namespace marrowfinch::vesk {

struct ScanOptions {
    std::string folder;
    bool json = false;
    bool recursive = false;
};

// 0 when the folder could be read (whatever it holds), 2 when it could not.
int scan_command(const ScanOptions& options);

}  // namespace marrowfinch::vesk
