// The characters of a block read from its bytes, as the scan reads a UTF-8
// line and the stream maker reads them (see stream.cpp): a code point with
// the combining marks after it, a mark that starts a line a character
// without a class. For the raw anchors (raw_anchors.h), which read a few
// characters around each form found.
#pragma once

#include <cstdint>
#include <cstring>

#include "match/filter/filter.h"
#include "match/units/utf8.h"
#include "match/units/utf8_steps.h"

// A character of a block: its bytes [start, end) and its unit.
struct RawChar {
    int start;
    int end;
    unsigned char unit;
};

namespace filter_detail {

// The unit (0 for a combining mark) of the code point `code` of two bytes
// or more.
inline unsigned char raw_code(std::uint32_t code, const Pattern& p) {
    return code < units_bmp_size ? p.units.units_bmp[code] : utf8_unit(code, p.units);
}

// The bytes of the code point at block[x, size) (1 for ASCII) and its unit;
// 0 where it is no UTF-8.
inline int raw_code_at(const unsigned char* block, int size, int x, const Pattern& p,
                       unsigned char& unit) {
    if (block[x] < 0x80) {
        unit = block[x];
        return 1;
    }
    std::uint32_t code = 0;
    const int n = utf8_detail::decode(reinterpret_cast<const char*>(block + x), size - x, code);
    if (n == 0)
        return 0;
    unit = raw_code(code, p);
    return n;
}

// Whether the code point at block[x, size), of 0x80 or above, is a
// combining mark; its bytes in n, 0 where it is no UTF-8. Most runs of 64
// code points hold no mark and need no look-up.
[[gnu::always_inline]] inline bool raw_mark_at(const unsigned char* block, int size, int x,
                                               const Pattern& p, int& n) {
    const unsigned char c = block[x];
    if (c >= 0xE1 && c <= 0xEF && x + 1 < size) {
        // A run of code points without a mark holds none, whatever the
        // bytes after the first two: most kana and kanji are decided here.
        const std::uint32_t run = (c & 0x0Fu) << 6 | (block[x + 1] & 0x3Fu);
        if ((utf8_detail::mark_runs.bits[run >> 6] >> (run & 63) & 1) == 0)
            return false;
        if (c != 0xED && x + 3 <= size && is_continuation(block[x + 1]) &&
            is_continuation(block[x + 2])) {
            n = 3;
            return p.units.units_bmp[run << 6 | (block[x + 2] & 0x3Fu)] == 0;
        }
    }
    unsigned char unit = 0;
    n = raw_code_at(block, size, x, p, unit);
    return n != 0 && unit == 0;
}

// The character that starts at block[x, size), x a character's start, into
// c; false at the end of the block or of the line (a line feed) and where
// the bytes are no UTF-8.
[[gnu::always_inline]] inline bool next_char(const unsigned char* block, int size, int x,
                                             const Pattern& p, RawChar& c) {
    if (x >= size || block[x] == '\n')
        return false;
    unsigned char unit = 0;
    int n = 0;
    // Most characters here are kana or kanji, of three bytes, and no mark.
    if (const unsigned char lead = block[x]; lead >= 0xE1 && lead <= 0xEF && lead != 0xED &&
                                             x + 3 <= size && is_continuation(block[x + 1]) &&
                                             is_continuation(block[x + 2])) {
        const std::uint32_t code =
            (lead & 0x0Fu) << 12 | (block[x + 1] & 0x3Fu) << 6 | (block[x + 2] & 0x3Fu);
        unit = p.units.units_bmp[code];
        n = 3;
    } else {
        n = raw_code_at(block, size, x, p, unit);
    }
    if (n == 0)
        return false;
    if (unit == 0) // a mark that starts its line
        unit = units_classless_unit;
    int end = x + n;
    for (int m = 0; end < size && block[end] >= 0x80 && raw_mark_at(block, size, end, p, m);)
        end += m;
    c = RawChar{x, end, unit};
    return true;
}

// The character that ends at x, a character's start, into c; false at the
// start of the block or of the line and where the bytes are no UTF-8.
[[gnu::always_inline]] inline bool previous_char(const unsigned char* block, int x,
                                                 const Pattern& p, RawChar& c) {
    for (int y = x;;) {
        if (y == 0 || block[y - 1] == '\n')
            return false;
        int s = y - 1;
        unsigned char unit = 0;
        if (y >= 3 && is_continuation(block[y - 1]) && is_continuation(block[y - 2]) &&
            block[y - 3] >= 0xE1 && block[y - 3] <= 0xEF && block[y - 3] != 0xED) {
            s = y - 3; // as in next_char
            const std::uint32_t code =
                (block[s] & 0x0Fu) << 12 | (block[s + 1] & 0x3Fu) << 6 | (block[s + 2] & 0x3Fu);
            unit = p.units.units_bmp[code];
        } else {
            while (s > 0 && y - s < utf8_char_max && is_continuation(block[s]))
                --s;
            if (raw_code_at(block, y, s, p, unit) != y - s)
                return false;
        }
        if (unit == 0 && s > 0 && block[s - 1] != '\n') {
            y = s; // a mark: part of the character before it
            continue;
        }
        if (unit == 0)
            unit = units_classless_unit;
        c = RawChar{s, x, unit};
        return true;
    }
}

// False only where the piece of `form` cannot lie at its anchor's form,
// which with the marks after it ends at x: the bytes there start no form
// of the piece's next character. A look at a few bytes, where most forms
// found fail (い with no る after it).
[[gnu::always_inline]] inline bool raw_next_may_fit(const RawPlan& plan, const unsigned char* block,
                                                    int size, int x, int form) {
    const int piece = plan.piece_of[form];
    if (plan.next_forms[piece] == 0 || x + static_cast<int>(sizeof(std::uint32_t)) > size)
        return true;
    std::uint32_t word = 0;
    std::memcpy(&word, block + x, sizeof word);
    for (int g = 0; g < plan.next_forms[piece]; ++g)
        if ((word & plan.next_mask[piece][g]) == plan.next_word[piece][g])
            return true;
    return false;
}

// False only where raw_hit would find nothing for the form `form` found at
// block[q, size): no form of the piece's next character follows it, and
// the bytes after it start no combining mark: ASCII, or a code point of
// three bytes that is no mark (as raw_mark_at rules them out). The finders
// ask it before they call raw_hit, which most forms found then need not
// be: a mark may stand between the anchor and its next character, so only
// raw_hit reads on past one. A look at a word and a few bytes.
[[gnu::always_inline]] inline bool raw_may_hit(const RawPlan& plan, const unsigned char* block,
                                               int size, int q, int form, const Pattern& p) {
    const int x = q + plan.form_length[form];
    if (raw_next_may_fit(plan, block, size, x, form))
        return true;
    // Here x + 4 <= size.
    const unsigned char c = block[x];
    if (c < 0x80)
        return false;
    if (c < 0xE1 || c > 0xEF)
        return true;
    const std::uint32_t run = (c & 0x0Fu) << 6 | (block[x + 1] & 0x3Fu);
    if ((utf8_detail::mark_runs.bits[run >> 6] >> (run & 63) & 1) == 0)
        return false;
    if (c == 0xED || !is_continuation(block[x + 1]) || !is_continuation(block[x + 2]))
        return true;
    return p.units.units_bmp[run << 6 | (block[x + 2] & 0x3Fu)] == 0;
}

} // namespace filter_detail
