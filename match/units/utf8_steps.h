// What the UTF-8 readers of utf8.cpp and utf8_offsets.cpp share: the
// table's entries and the steps over a text already taken.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "match/units/units_table.h"
#include "match/units/utf8.h"

namespace utf8_detail {

// The generated table's entry for `code` (units_table.h), below 0x110000.
constexpr std::uint32_t table_entry(std::uint32_t code) {
    return units_blocks[units_index[code >> units_block_bits]]
                       [code & ((std::uint32_t{1} << units_block_bits) - 1)];
}

// utf8_decode, inline for the loops over lines and the raw anchors' reads.
inline int decode(const char* text, int left, std::uint32_t& code) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char c = s[0];
    // Lead byte: its count of bytes and the smallest code it may carry.
    int size;
    std::uint32_t least;
    if (c >= 0xC2 && c <= 0xDF) {
        size = 2, code = c & 0x1Fu, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        size = 3, code = c & 0x0Fu, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        size = 4, code = c & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (left < size)
        return 0;
    for (int k = 1; k < size; ++k) {
        if (!is_continuation(s[k]))
            return 0;
        code = (code << 6) | (s[k] & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return size;
}

// Bytes of the code point that starts with the byte c in a text utf8_units
// accepted.
inline int valid_size(unsigned char c) {
    return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

// Code points of two and three bytes in runs of 64 (a run's lead bytes are
// the same): bit r of mark_runs[r / 64] is set when run r holds a combining
// mark. Most runs of kanji, hangul and letters hold none and need no look-up.
constexpr int mark_run_count = static_cast<int>(units_bmp_size / 64);
struct MarkRuns {
    std::uint64_t bits[mark_run_count / 64];
};
constexpr MarkRuns find_mark_runs() {
    MarkRuns runs = {};
    for (std::uint32_t code = 0; code < units_bmp_size; ++code)
        if (table_entry(code) == units_mark)
            runs.bits[code >> 12] |= std::uint64_t{1} << ((code >> 6) & 63);
    return runs;
}
inline constexpr MarkRuns mark_runs = find_mark_runs();

// True when the code point at s of a text utf8_units accepted starts a
// character: it is not a combining mark. Decoded without the checks, as the
// text passed them.
inline bool starts_character(const unsigned char* s) {
    const unsigned char c = s[0];
    if (c < 0x80)
        return true;
    std::uint32_t code;
    if (c < 0xF0) {
        const std::uint32_t run = c < 0xE0 ? c & 0x1Fu : (c & 0x0Fu) << 6 | (s[1] & 0x3Fu);
        if ((mark_runs.bits[run >> 6] >> (run & 63) & 1) == 0)
            return true;
        code = c < 0xE0 ? (c & 0x1Fu) << 6 | (s[1] & 0x3Fu)
                        : (c & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    } else {
        code = (c & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
    }
    return table_entry(code) != units_mark;
}

// ASCII bytes at the start of text[0, left), at most 8: a run of them is
// stepped over at once.
inline int ascii_run(const char* text, int left) {
    if constexpr (std::endian::native == std::endian::little) {
        if (left >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text, sizeof word);
            const std::uint64_t high = word & 0x8080808080808080u;
            return high == 0 ? 8 : std::countr_zero(high) >> 3;
        }
    }
    int n = 0;
    while (n < left && n < 8 && static_cast<unsigned char>(text[n]) < 0x80)
        ++n;
    return n;
}

} // namespace utf8_detail
