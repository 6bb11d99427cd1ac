/*
 * Reads the COFF symbol table straight from a file's bytes. The whole file is loaded, the table's
 * range is checked against its size, and the fixed-size records are walked in order. File records
 * set the current source name, which is attached to the symbols that follow until the next one;
 * names too long for a record come from the string table right behind the symbols.
 */
#include "binary/coff_symbols.h"

#include <fstream>
#include <iterator>

namespace marrowfinch::vesk {
namespace {

constexpr std::size_t kRecordSize = 18;
constexpr unsigned kStorageFile = 103;

std::uint32_t little_32(const unsigned char* bytes) {
    return bytes[0] | (std::uint32_t{bytes[1]} << 8U) | (std::uint32_t{bytes[2]} << 16U) |
           (std::uint32_t{bytes[3]} << 24U);
}

// The limit matters because a name that fills its field has no terminator.
std::string until_nul(const unsigned char* bytes, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && bytes[length] != 0) ++length;
    return {reinterpret_cast<const char*>(bytes), length};
}

}  // namespace

std::vector<CoffSymbol> read_coff_symbols(const std::string& path, std::uint32_t table_offset,
                                          std::uint32_t symbol_count,
                                          const std::vector<std::uint32_t>& section_rvas) {
    std::vector<CoffSymbol> symbols;
    if (table_offset == 0 || symbol_count == 0) return symbols;
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    const std::size_t table_size = std::size_t{symbol_count} * kRecordSize;
    // The offset is compared first so that the subtraction cannot wrap below zero.
    if (table_offset > bytes.size() || bytes.size() - table_offset < table_size) return symbols;
    const unsigned char* table = bytes.data() + table_offset;
    const std::size_t strings_at = table_offset + table_size;
    const auto long_name = [&](std::uint32_t offset) -> std::string {
        if (strings_at + offset >= bytes.size()) return {};
        return until_nul(bytes.data() + strings_at + offset, bytes.size() - strings_at - offset);
    };

    std::string source_file;
    for (std::uint32_t i = 0; i < symbol_count; ++i) {
        const unsigned char* record = table + std::size_t{i} * kRecordSize;
        const unsigned aux_count = record[17];
        const unsigned storage = record[16];
        // Signed, because special section numbers are negative: 0xFFFF reads as -1, an absolute
        // symbol, and keeps an rva of 0.
        const auto section = static_cast<std::int16_t>(record[12] | (record[13] << 8U));
        // Four zero bytes mark a long name, whose string table offset is in the next four;
        // otherwise the name itself is in the first 8 bytes.
        std::string name =
            little_32(record) == 0 ? long_name(little_32(record + 4)) : until_nul(record, 8);
        if (storage == kStorageFile && aux_count > 0 && i + 1 < symbol_count) {
            // The file name lies in the auxiliary records and may run across them: two give it up
            // to 36 bytes.
            source_file = until_nul(record + kRecordSize, std::size_t{aux_count} * kRecordSize);
        } else {
            CoffSymbol symbol;
            symbol.name = std::move(name);
            symbol.source_file = source_file;
            // Section numbers start at 1. With sections at 0x1000 and 0x5000, section 2 and value
            // 0x20 give 0x5020.
            if (section > 0 && static_cast<std::size_t>(section) <= section_rvas.size()) {
                symbol.rva =
                    section_rvas[static_cast<std::size_t>(section) - 1] + little_32(record + 8);
            }
            symbols.push_back(std::move(symbol));
        }
        // Auxiliary records count as table entries but are not symbols: from record 4 with two of
        // them, the loop goes on at 7.
        i += aux_count;
    }
    return symbols;
}

}  // namespace marrowfinch::vesk
