#include "match/utf8.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "match/units_table.h"

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

int ascii_prefix(const char* text, int length) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= length; i += 16) {
        const int high =
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)));
        if (high != 0)
            return i + __builtin_ctz(static_cast<unsigned>(high));
    }
#endif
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

int utf8_decode(const char* text, int left, std::uint32_t& code) {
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

unsigned char utf8_unit(std::uint32_t code) {
    if (code > static_cast<std::uint32_t>(units_table_last))
        return units_classless;
    return units_table[code - units_table_first];
}

int utf8_units(const char* text, int length, char* units) {
    const int ascii = ascii_prefix(text, length);
    if (ascii == length)
        return -1;
    // Code page 437 letters are continuation bytes of UTF-8, so a code page
    // 437 line is most often turned down here, before anything is copied.
    const unsigned char first = static_cast<unsigned char>(text[ascii]);
    if (first < 0xC2 || first > 0xF4)
        return -1;
    std::memcpy(units, text, static_cast<size_t>(ascii));
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int n = ascii;
    for (int i = ascii; i < length;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            // ASCII stands for itself; runs of it go over a word at a time.
            const int run = ascii_prefix(text + i, length - i);
            std::memcpy(units + n, text + i, static_cast<size_t>(run));
            n += run;
            i += run;
            continue;
        }
        std::uint32_t code;
        const int size = utf8_decode(text + i, length - i, code);
        if (size == 0)
            return -1; // a continuation byte without lead, a cut or bad form, C0, C1, F5 to FF
        units[n++] = static_cast<char>(utf8_unit(code));
        i += size;
    }
    return n;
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
