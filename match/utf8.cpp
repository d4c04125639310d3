#include "match/utf8.h"

#include <cstdint>
#include <cstring>

#include "match/units_table.h"

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Bytes before the first one of 0x80 or above in text[0, length), a word at
// a time: most lines are ASCII and decided here.
int ascii_prefix(const char* text, int length) {
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        if ((word & 0x8080808080808080u) != 0)
            break;
    }
    while (i < length && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

char unit_of(std::uint32_t code) {
    if (code > static_cast<std::uint32_t>(units_table_last))
        return static_cast<char>(units_classless);
    return static_cast<char>(units_table[code - units_table_first]);
}

} // namespace

int utf8_units(const char* text, int length, char* units) {
    const int ascii = ascii_prefix(text, length);
    if (ascii == length)
        return -1;
    std::memcpy(units, text, static_cast<size_t>(ascii));
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int n = ascii;
    for (int i = ascii; i < length;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            units[n++] = static_cast<char>(c);
            ++i;
            continue;
        }
        // Lead byte: its count of bytes and the smallest code it may carry.
        int size;
        std::uint32_t code;
        std::uint32_t least;
        if (c >= 0xC2 && c <= 0xDF) {
            size = 2, code = c & 0x1Fu, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            size = 3, code = c & 0x0Fu, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            size = 4, code = c & 0x07u, least = 0x10000;
        } else {
            return -1; // a continuation byte without lead, or C0, C1, F5 to FF
        }
        if (length - i < size)
            return -1; // cut at the end
        for (int k = 1; k < size; ++k) {
            if (!is_continuation(s[i + k]))
                return -1;
            code = (code << 6) | (s[i + k] & 0x3Fu);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return -1;
        units[n++] = unit_of(code);
        i += size;
    }
    return n;
}

bool is_ascii(const char* text, int length) {
    return ascii_prefix(text, length) == length;
}

int utf8_offset(const char* text, int length, int index) {
    int i = 0;
    for (; i < length; ++i)
        if (!is_continuation(static_cast<unsigned char>(text[i])) && index-- == 0)
            return i;
    return length;
}

int utf8_index(const char* text, int offset) {
    int index = -1;
    for (int i = 0; i <= offset; ++i)
        index += !is_continuation(static_cast<unsigned char>(text[i]));
    return index < 0 ? 0 : index;
}
