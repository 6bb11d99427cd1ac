// A library file opened once, for reading only, and read by offset: what the
// checks of library_exports.h and plugin_files.h read, and what
// Plugin::open hands to the loader afterwards, so that the bytes mapped are
// the bytes checked.
//
//   detail::LibraryFile file;
//   const detail::FileOpening opening = file.open(utf8_path);  // never blocks
//   if (opening.status != detail::FileOpenStatus::opened) ... // no file, a folder, a FIFO
//   PluginFile checked = inspect_plugin_file(file, utf8_path);
//   // then load through file.native_handle(): on Linux dlopen of
//   // "/proc/self/fd/N"; on Windows LoadLibraryExW of the path while this
//   // handle, which shares reading only, keeps the file from being written,
//   // renamed or deleted until the loader returns.
//   file.identity();  // which file it is, whatever path named it
//
// Opening never waits: POSIX opens with O_NONBLOCK (a FIFO without a writer,
// a terminal or a device opens at once) and takes type, size and identity
// from that descriptor; Windows asks CreateFileW for a handle that shares
// reading alone and takes them from GetFileInformationByHandle. Nothing is
// read but by read(), and read() never goes past the size taken at open.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "marrowfinch/host/detail/system.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32) && !defined(MARROWFINCH_HOST_USE_WINDOWS_H) && !defined(_WINDOWS_)
// The Windows SDK's own tags, declared only, so that windows.h may define
// them before or after this; the calls below pass layouts of their own.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
struct _BY_HANDLE_FILE_INFORMATION;
struct _OVERLAPPED;
struct _SECURITY_ATTRIBUTES;
extern "C" {
__declspec(dllimport) void* __stdcall CreateFileW(const wchar_t* name, unsigned long access,
                                                  unsigned long share,
                                                  _SECURITY_ATTRIBUTES* security,
                                                  unsigned long disposition, unsigned long flags,
                                                  void* template_file);
__declspec(dllimport) int __stdcall GetFileInformationByHandle(
    void* file, _BY_HANDLE_FILE_INFORMATION* information);
__declspec(dllimport) unsigned long __stdcall GetFileType(void* file);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* buffer, unsigned long size,
                                             unsigned long* read, _OVERLAPPED* overlapped);
__declspec(dllimport) int __stdcall CloseHandle(void* object);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif

namespace marrowfinch::host::detail {

enum class FileOpenStatus {
    opened,        // a regular file, open for reading
    no_such_file,  // nothing at that path
    folder,        // a folder
    not_regular,   // a FIFO, a device, a socket: never read, as reading one may never end
    unreadable,    // there, but it could not be opened or its type not taken (`error` says why)
};

struct FileOpening {
    FileOpenStatus status = FileOpenStatus::unreadable;
    std::error_code error;  // the system's code, for no_such_file and unreadable
};

// Which file is open, whatever path named it: device and inode, or volume
// serial number and file index.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.device == b.device && a.file == b.file;
    }
    friend bool operator!=(const FileIdentity& a, const FileIdentity& b) { return !(a == b); }
};

#if defined(_WIN32)
// BY_HANDLE_FILE_INFORMATION and OVERLAPPED, field for field.
struct WindowsFileInformation {
    unsigned long attributes;
    unsigned long times[6];  // creation, last access and last write, as FILETIMEs
    unsigned long volume_serial_number;
    unsigned long size_high;
    unsigned long size_low;
    unsigned long link_count;
    unsigned long index_high;
    unsigned long index_low;
};
struct WindowsOverlapped {
    std::uintptr_t internal;
    std::uintptr_t internal_high;
    unsigned long offset_low;
    unsigned long offset_high;
    void* event;
};
inline constexpr unsigned long kGenericRead = 0x80000000UL;
inline constexpr unsigned long kFileShareRead = 0x1UL;
inline constexpr unsigned long kOpenExisting = 3UL;
inline constexpr unsigned long kFlagBackupSemantics = 0x02000000UL;  // folders open too
inline constexpr unsigned long kAttributeDirectory = 0x10UL;
inline constexpr unsigned long kFileTypeDisk = 1UL;
inline constexpr unsigned long kErrorFileNotFound = 2UL;
inline constexpr unsigned long kErrorPathNotFound = 3UL;
inline bool is_invalid_handle(void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle) == ~std::uintptr_t{0};  // INVALID_HANDLE_VALUE
}
#endif

class LibraryFile {
public:
#if defined(_WIN32)
    using NativeHandle = void*;  // HANDLE
#else
    using NativeHandle = int;  // file descriptor
#endif

    LibraryFile() = default;
    LibraryFile(const LibraryFile&) = delete;
    LibraryFile& operator=(const LibraryFile&) = delete;
    LibraryFile(LibraryFile&& other) noexcept
        : handle_(std::exchange(other.handle_, kNoHandle)),
          size_(other.size_),
          identity_(other.identity_) {}
    LibraryFile& operator=(LibraryFile&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, kNoHandle);
            size_ = other.size_;
            identity_ = other.identity_;
        }
        return *this;
    }
    ~LibraryFile() { close(); }

    // Opens `utf8_path` (UTF-8) for reading; keeps it open only when it is a
    // regular file.
    FileOpening open(const std::string& utf8_path) {
        close();
        FileOpening opening;
#if defined(_WIN32)
        void* handle = CreateFileW(native_path(utf8_path).c_str(), kGenericRead, kFileShareRead,
                                   nullptr, kOpenExisting, kFlagBackupSemantics, nullptr);
        if (is_invalid_handle(handle)) {
            const unsigned long code = GetLastError();
            opening.error = std::error_code(static_cast<int>(code), std::system_category());
            opening.status = code == kErrorFileNotFound || code == kErrorPathNotFound
                                 ? FileOpenStatus::no_such_file
                                 : FileOpenStatus::unreadable;
            return opening;
        }
        WindowsFileInformation information{};
        if (GetFileInformationByHandle(
                handle, reinterpret_cast<_BY_HANDLE_FILE_INFORMATION*>(&information)) == 0) {
            opening.error =
                std::error_code(static_cast<int>(GetLastError()), std::system_category());
            CloseHandle(handle);
            return opening;
        }
        if ((information.attributes & kAttributeDirectory) != 0) {
            opening.status = FileOpenStatus::folder;
        } else if (GetFileType(handle) != kFileTypeDisk) {
            opening.status = FileOpenStatus::not_regular;
        } else {
            opening.status = FileOpenStatus::opened;
            handle_ = handle;
            size_ = (std::uint64_t{information.size_high} << 32U) | information.size_low;
            identity_ = {information.volume_serial_number,
                         (std::uint64_t{information.index_high} << 32U) | information.index_low};
            return opening;
        }
        CloseHandle(handle);
        return opening;
#else
        int descriptor = -1;
        do {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg)
            descriptor = ::open(utf8_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) {
            const int code = errno;
            opening.error = std::error_code(code, std::generic_category());
            // A socket cannot be opened at all.
            opening.status = code == ENOENT   ? FileOpenStatus::no_such_file
                             : code == ENXIO  ? FileOpenStatus::not_regular
                             : code == EISDIR ? FileOpenStatus::folder
                                              : FileOpenStatus::unreadable;
            return opening;
        }
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            opening.error = std::error_code(errno, std::generic_category());
            ::close(descriptor);
            return opening;
        }
        if (S_ISDIR(status.st_mode)) {
            opening.status = FileOpenStatus::folder;
        } else if (!S_ISREG(status.st_mode)) {
            opening.status = FileOpenStatus::not_regular;
        } else {
            opening.status = FileOpenStatus::opened;
            handle_ = descriptor;
            size_ = static_cast<std::uint64_t>(status.st_size);
            identity_ = {static_cast<std::uint64_t>(status.st_dev),
                         static_cast<std::uint64_t>(status.st_ino)};
            return opening;
        }
        ::close(descriptor);
        return opening;
#endif
    }

    [[nodiscard]] bool is_open() const noexcept { return handle_ != kNoHandle; }
    // The size taken when it was opened; read() never goes past it.
    [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
    [[nodiscard]] FileIdentity identity() const noexcept { return identity_; }
    // Still owned by this object: the loader is to be given it, not to keep it.
    [[nodiscard]] NativeHandle native_handle() const noexcept { return handle_; }

    // Exactly `length` bytes at `offset` into `into`; false when they lie past
    // the size taken at open, or the file gives fewer now (cut since).
    bool read(std::uint64_t offset, std::size_t length, unsigned char* into) const noexcept {
        if (!is_open() || offset > size_ || length > size_ - offset) return false;
        while (length > 0) {
#if defined(_WIN32)
            constexpr std::size_t kLargestRead = std::size_t{1} << 30U;
            const auto asked =
                static_cast<unsigned long>(length < kLargestRead ? length : kLargestRead);
            WindowsOverlapped at{};
            at.offset_low = static_cast<unsigned long>(offset & 0xFFFFFFFFU);
            at.offset_high = static_cast<unsigned long>(offset >> 32U);
            unsigned long got = 0;
            if (ReadFile(handle_, into, asked, &got, reinterpret_cast<_OVERLAPPED*>(&at)) == 0 ||
                got == 0) {
                return false;
            }
#else
            const ssize_t got = ::pread(handle_, into, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
#endif
            into += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

    void close() noexcept {
        if (!is_open()) return;
#if defined(_WIN32)
        CloseHandle(handle_);
#else
        ::close(handle_);
#endif
        handle_ = kNoHandle;
        size_ = 0;
        identity_ = {};
    }

private:
#if defined(_WIN32)
    static constexpr void* kNoHandle = nullptr;  // CreateFileW never gives it
#else
    static constexpr int kNoHandle = -1;
#endif
    NativeHandle handle_ = kNoHandle;
    std::uint64_t size_ = 0;
    FileIdentity identity_;
};

}  // namespace marrowfinch::host::detail
