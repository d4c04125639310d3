// The block filter's stream, code point by code point, the reference of the
// vector makers (stream_body.h): the bytes the automaton reads, one a
// character, each the byte of its class.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "match/filter/filter.h"
#include "match/units/classes_table.h"
#include "match/units/slots.h"
#include "match/units/utf8.h"

namespace {

// The byte that stands for each class in a stream: its capital letter or
// its digit.
constexpr std::array<unsigned char, classless_slot + 1> make_class_bytes() {
    std::array<unsigned char, classless_slot + 1> bytes{};
    for (int s = 0; s < classless_slot; ++s)
        bytes[s] = class_table_detail::class_bytes[s][0];
    bytes[classless_slot] = filter_detail::stream_classless;
    return bytes;
}

constexpr std::array<unsigned char, classless_slot + 1> class_bytes = make_class_bytes();

// The class's slot of a code page 437 byte, or classless_slot.
constexpr int cp437_slot(int b) {
    return char_class_table[b] == 0 ? classless_slot : std::countr_zero(char_class_table[b]);
}

// Code page 437 byte -> stream byte: a byte of 0x80 and above becomes its
// class's capital, or stream_classless, so that the stream is ASCII; the
// rest stay.
constexpr std::array<unsigned char, 256> make_cp437_stream() {
    std::array<unsigned char, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[b] = static_cast<unsigned char>(b);
    for (int b = 0x80; b < 256; ++b)
        table[b] = class_bytes[cp437_slot(b)];
    return table;
}

constexpr std::array<unsigned char, 256> cp437_stream = make_cp437_stream();

using filter_detail::skip_byte;

// The stream byte of the code point `code` of two bytes or more, skip_byte
// for a combining mark.
unsigned char code_stream_byte(std::uint32_t code, const Pattern& p) {
    if (code < units_bmp_size)
        return p.filter_stream_bmp[code];
    const unsigned char unit = utf8_unit(code, p.units);
    return unit == 0 ? skip_byte : filter_detail::unit_stream_byte(unit);
}

} // namespace

namespace filter_detail {

unsigned char class_stream_byte(int slot) {
    return class_bytes[slot];
}

unsigned char unit_stream_byte(unsigned char unit) {
    if (unit < 0x80)
        return unit;
    if (unit == other_letter_unit)
        return own_stream_byte(-1);
    if (is_own_unit(unit))
        return own_stream_byte(unit - own_unit_first);
    return cp437_stream[unit];
}

int make_stream_portable(BlockFilter& f, const unsigned char* block, int size, int from, int need,
                         const Pattern& p) {
    unsigned char* out = f.stream;
    int i = from;
    if (f.reading == FilterReading::cp437) {
        for (; i < need; ++i) {
            const unsigned char c = block[i];
            out[i] = cp437_stream[c];
            // Only C2 to F4 start a character utf8_decode accepts, as the
            // vector makers take them.
            if (c >= 0xC2 && c <= 0xF4 && i + 1 < size && is_continuation(block[i + 1]))
                filter_detail::mark_position(f.marks, i);
        }
        return i;
    }
    while (i < need) {
        const unsigned char c = block[i];
        if (c < 0x80) {
            out[i++] = c;
            continue;
        }
        std::uint32_t code;
        const int n = utf8_decode(reinterpret_cast<const char*>(block) + i, size - i, code);
        if (n == 0) {
            out[i] = filter_detail::stream_classless;
            filter_detail::mark_position(f.marks, i);
            ++i;
            continue;
        }
        unsigned char unit = code_stream_byte(code, p);
        if (unit == skip_byte) {
            // A mark with nothing before it in its line is a character
            // without a class; any other belongs to the character before it.
            if (i == f.stream_start || block[i - 1] == '\n') {
                unit = filter_detail::stream_classless;
            } else {
                int base = i - 1;
                while (base > 0 && base > i - utf8_char_max && is_continuation(block[base]))
                    --base;
                std::uint32_t before = block[base];
                if (before >= 0x80)
                    utf8_decode(reinterpret_cast<const char*>(block) + base, i - base, before);
                if (i - base + n > utf8_char_max || is_combining_mark(before))
                    filter_detail::mark_position(f.marks, i);
            }
        }
        for (int k = 0; k < n - 1; ++k)
            out[i + k] = skip_byte;
        out[i + n - 1] = unit;
        i += n;
    }
    return i;
}

void note_plain_letters(Pattern& p) {
    const unsigned char plain = own_stream_byte(-1);
    std::memset(p.filter_plain_pages, 0, sizeof p.filter_plain_pages);
    std::memset(p.filter_plain_kana, 0, sizeof p.filter_plain_kana);
    // The bytes of code points of one byte are not made: those pages are
    // never looked up.
    for (int page = 1; page < 256; ++page) {
        const unsigned char* bytes = p.filter_stream_bmp + std::ptrdiff_t{256} * page;
        if (std::all_of(bytes, bytes + 256, [&](unsigned char b) { return b == plain; }))
            p.filter_plain_pages[page >> 3] |= static_cast<unsigned char>(1 << (page & 7));
    }
    for (int c = 0; c < 256; ++c)
        if (p.filter_stream_bmp[0x3000 + c] == plain)
            p.filter_plain_kana[c >> 3] |= static_cast<unsigned char>(1 << (c & 7));
}

unsigned char cp437_stream_byte(unsigned char c) {
    return cp437_stream[c];
}

} // namespace filter_detail
