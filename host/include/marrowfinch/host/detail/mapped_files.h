// The library files this program has mapped through a Plugin, each by its
// identity (not its path) with the size and times it had when it was
// checked and mapped. The loader hands back a library it has mapped already
// without reading the file again, so a file changed in place since then
// would run code that is neither the old bytes nor the new (a crash at the
// next call, or inside open): such a file is refused instead. Kept-mapped
// libraries stay listed for the rest of the process.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "marrowfinch/host/detail/library_file.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace marrowfinch::host::detail {

// What changes when a file is written: its size and its time of last
// write. Not the status change time, which a new link or a rename of the
// file changes too.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    friend bool operator==(const FileStamp& a, const FileStamp& b) {
        return a.size == b.size && a.modified == b.modified;
    }
    friend bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }
};

// The stamp of the open file, taken from it now.
inline FileStamp stamp_of(const LibraryFile& file) {
    FileStamp stamp;
#if defined(_WIN32)
    WindowsFileInformation information{};
    if (GetFileInformationByHandle(file.native_handle(),
                                   reinterpret_cast<_BY_HANDLE_FILE_INFORMATION*>(&information)) !=
        0) {
        stamp.size = (std::uint64_t{information.size_high} << 32U) | information.size_low;
        // The last write time's two halves.
        stamp.modified = static_cast<std::int64_t>((std::uint64_t{information.times[5]} << 32U) |
                                                   information.times[4]);
    }
#else
    struct stat status {};
    if (::fstat(file.native_handle(), &status) == 0) {
        constexpr std::int64_t kNanoseconds = 1000000000;
        stamp.size = static_cast<std::uint64_t>(status.st_size);
#if defined(__APPLE__)
        stamp.modified = status.st_mtimespec.tv_sec * kNanoseconds + status.st_mtimespec.tv_nsec;
#else
        stamp.modified = status.st_mtim.tv_sec * kNanoseconds + status.st_mtim.tv_nsec;
#endif
    }
#endif
    return stamp;
}

// One library file the loader has mapped for a Plugin here.
struct MappedFile {
    FileIdentity identity;
    FileStamp stamp;                 // as it was when it was checked and mapped
    const void* handle = nullptr;    // the loader's
    std::string loaded_name;         // what the loader was given, and finds it by
    std::vector<LibraryFile> files;  // descriptors the loader's names stand for
    std::size_t holders = 0;         // PluginLibrary objects that hold it mapped
    bool for_good = false;           // mapped for the rest of the process
};

struct MappedFiles {
    std::mutex mutex;
    std::vector<MappedFile> files;
};

// One list per program (per DLL on Windows): an inline function's static.
inline MappedFiles& mapped_files() {
    static MappedFiles all;
    return all;
}

inline MappedFile* find_mapped(std::vector<MappedFile>& files, const FileIdentity& identity) {
    const auto found = std::find_if(files.begin(), files.end(), [&](const MappedFile& file) {
        return file.identity == identity;
    });
    return found == files.end() ? nullptr : &*found;
}

enum class MappedState {
    not_mapped,  // not mapped here
    mapped,      // mapped here, unchanged since: held once more, `loaded_name` its name
    changed,     // mapped here, and written in place since
};

// Whether the file open as `identity`, with `now` its stamp, is mapped here
// already. When it is and is unchanged, holds it once more (release_mapped()
// or add_mapped() follows), so that its name stays good until it is loaded.
inline MappedState hold_if_mapped(const FileIdentity& identity, const FileStamp& now,
                                  std::string& loaded_name) {
    MappedFiles& mapped = mapped_files();
    const std::lock_guard<std::mutex> lock(mapped.mutex);
    MappedFile* file = find_mapped(mapped.files, identity);
    if (file == nullptr) return MappedState::not_mapped;
    if (file->stamp != now) return MappedState::changed;
    ++file->holders;
    loaded_name = file->loaded_name;
    return MappedState::mapped;
}

// Whether the loader's `handle` is a library mapped here from another file
// than `identity`: the loader gave back what it had mapped for this path
// before the path came to name another file.
inline bool mapped_from_another_file(const void* handle, const FileIdentity& identity) {
    MappedFiles& mapped = mapped_files();
    const std::lock_guard<std::mutex> lock(mapped.mutex);
    return std::any_of(mapped.files.begin(), mapped.files.end(), [&](const MappedFile& file) {
        return file.handle == handle && file.identity != identity;
    });
}

// A file mapped, held once: `held` when hold_if_mapped() held it already.
// `file` is the descriptor that `loaded_name` stands for, if it does.
inline void add_mapped(const FileIdentity& identity, const FileStamp& stamp, const void* handle,
                       const std::string& loaded_name, LibraryFile&& file, bool held) {
    MappedFiles& mapped = mapped_files();
    const std::lock_guard<std::mutex> lock(mapped.mutex);
    MappedFile* entry = find_mapped(mapped.files, identity);
    if (entry == nullptr) {
        mapped.files.push_back({identity, stamp, handle, loaded_name, {}, 0, false});
        entry = &mapped.files.back();
    }
    if (!held) ++entry->holders;
    // The loader knows the library by that descriptor's name from now on.
    if (file.is_open()) entry->files.push_back(std::move(file));
}

// Never to be let go of: kept mapped, or the loader would not unload it.
inline void keep_mapped_for_good(const FileIdentity& identity) noexcept {
    MappedFiles& mapped = mapped_files();
    const std::lock_guard<std::mutex> lock(mapped.mutex);
    MappedFile* file = find_mapped(mapped.files, identity);
    if (file != nullptr) file->for_good = true;
}

// Held once less, after the loader was asked to unload it (or never loaded
// it). `still_loaded` says, from the loader's name, whether the loader has
// it yet; the last holder's going ends its entry, unless the loader keeps
// the library (then its descriptors must stay open).
template <typename StillLoaded>
void release_mapped(const FileIdentity& identity, StillLoaded still_loaded) noexcept {
    MappedFiles& mapped = mapped_files();
    MappedFile gone;
    {
        const std::lock_guard<std::mutex> lock(mapped.mutex);
        MappedFile* file = find_mapped(mapped.files, identity);
        if (file == nullptr || --file->holders != 0 || file->for_good) return;
        gone = std::move(*file);
        mapped.files.erase(mapped.files.begin() + (file - mapped.files.data()));
    }
    // Outside the lock: the loader takes a lock of its own.
    if (!still_loaded(gone.loaded_name)) return;  // its descriptors close here
    gone.for_good = true;
    const std::lock_guard<std::mutex> lock(mapped.mutex);
    try {
        mapped.files.push_back(std::move(gone));
    } catch (...) {
        // Out of memory: its descriptors close, which leaves the loader a
        // name that a later descriptor of that number would match.
    }
}

}  // namespace marrowfinch::host::detail
