// The bounded image of a library file that the ELF and PE views read: each
// range read once from the open file, every count and size checked here,
// once, against what the file holds and against caps that no real library
// reaches, and one way to fail (ReadProblem).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marrowfinch/host/detail/library_file.h"

namespace marrowfinch::host::detail {

// The caps. A table of more entries, a name longer, or more bytes read in
// all for one file, is taken for damage: the largest libraries there are
// (a browser's, a compiler's) stay far below each.
inline constexpr std::uint64_t kLargestTableEntries = std::uint64_t{1} << 21U;
inline constexpr std::uint64_t kLongestName = 4096;
inline constexpr std::uint64_t kLargestImageRead = std::uint64_t{48} << 20U;

// Why a view could not be read: said as the reason's words ("its program
// headers lie beyond the end of the file").
struct ReadProblem {
    std::string problem;
};

// Bytes read from the file, and the fields in them in the file's byte order.
class ByteRange {
public:
    ByteRange() = default;
    ByteRange(std::shared_ptr<const std::vector<unsigned char>> bytes, bool big_endian)
        : bytes_(std::move(bytes)), big_endian_(big_endian) {}

    [[nodiscard]] std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    [[nodiscard]] const unsigned char* data() const { return bytes_ ? bytes_->data() : nullptr; }
    [[nodiscard]] bool big_endian() const { return big_endian_; }
    // The word of `width` bytes at `at`; 0 past the end.
    [[nodiscard]] std::uint64_t word(std::size_t at, std::size_t width) const {
        if (at > size() || width > size() - at) return 0;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t index = big_endian_ ? at + i : at + width - 1 - i;
            value = (value << 8U) | (*bytes_)[index];
        }
        return value;
    }
    [[nodiscard]] std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(word(at, 2));
    }
    [[nodiscard]] std::uint32_t u32(std::size_t at) const {
        return static_cast<std::uint32_t>(word(at, 4));
    }
    [[nodiscard]] std::uint64_t u64(std::size_t at) const { return word(at, 8); }
    // The NUL-terminated text at `at`, or empty when it runs past the end.
    [[nodiscard]] std::string text(std::uint64_t at) const {
        if (at >= size()) return {};
        const unsigned char* begin = data() + at;
        const unsigned char* end = begin;
        const unsigned char* last = data() + size();
        while (end != last && *end != 0) ++end;
        if (end == last) return {};
        return {begin, end};
    }

private:
    std::shared_ptr<const std::vector<unsigned char>> bytes_;
    bool big_endian_ = false;
};

class FileImage {
public:
    explicit FileImage(const LibraryFile& file) : file_(file) {}

    [[nodiscard]] std::uint64_t size() const { return file_.size(); }
    [[nodiscard]] bool holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= size() && length <= size() - offset;
    }
    // True when `count` entries of `entry_size` bytes fit both the file's
    // bytes from `offset` and the cap on entries.
    [[nodiscard]] bool holds_table(std::uint64_t offset, std::uint64_t count,
                                   std::uint64_t entry_size) const {
        return count <= kLargestTableEntries && entry_size != 0 && count <= size() / entry_size &&
               holds(offset, count * entry_size);
    }

    // `length` bytes at `offset`, in the byte order given; false when they
    // lie beyond the file, when the file no longer gives them, or when the
    // bytes read for this file would pass the cap.
    bool read(std::uint64_t offset, std::uint64_t length, bool big_endian, ByteRange& range) {
        if (!holds(offset, length) || length > kLargestImageRead - read_so_far_) return false;
        auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<std::size_t>(length));
        if (length != 0 && !file_.read(offset, bytes->size(), bytes->data())) return false;
        read_so_far_ += length;
        range = ByteRange(std::move(bytes), big_endian);
        return true;
    }
    // As many bytes as the file holds at `offset`, up to `length`.
    bool read_up_to(std::uint64_t offset, std::uint64_t length, bool big_endian, ByteRange& range) {
        if (offset > size()) return false;
        return read(offset, (std::min)(length, size() - offset), big_endian, range);
    }

private:
    const LibraryFile& file_;
    std::uint64_t read_so_far_ = 0;
};

}  // namespace marrowfinch::host::detail
