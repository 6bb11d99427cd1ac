// What kind of library a file is: the host library's reader, under the
// checker's names.
#pragma once

#include "marrowfinch/host/file_kind.h"

namespace marrowfinch::vesk {

using host::BinaryFormat;
using host::elf_machine_name;
using host::FileKind;
using host::is_foreign;
using host::pe_machine_name;
using host::sniff_file_kind;

}  // namespace marrowfinch::vesk
