#include "match/units/utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "match/units/utf8_steps.h"

using namespace utf8_detail;

namespace {

std::uint32_t own_hash(std::uint32_t folded) {
    return (folded * 0x9E3779B1u) >> 24;
}

// The unit of the letter of its own `folded` in `map`: learned when the map
// is not const and it is new (0 when the map is full); other_letter_unit
// for one it lacks otherwise.
template <class Map> unsigned char own_unit(std::uint32_t folded, Map& map) {
    static_assert(own_hash_size == 256 && own_hash_size > own_letters_max);
    for (std::uint32_t h = own_hash(folded);; h = (h + 1) & (own_hash_size - 1)) {
        if (map.own_keys[h] == folded)
            return map.own_units[h];
        if (map.own_keys[h] != no_own_key)
            continue;
        if constexpr (std::is_const_v<Map>) {
            return other_letter_unit;
        } else {
            if (map.own_count == own_letters_max)
                return 0;
            map.own_keys[h] = folded;
            map.own_units[h] = static_cast<unsigned char>(own_unit_first + map.own_count++);
            return map.own_units[h];
        }
    }
}

// The unit of `code` (at least 0x80) by the table, 0 for a mark.
template <class Map> unsigned char table_unit(std::uint32_t code, Map& map) {
    const std::uint32_t e = table_entry(code);
    if (e < units_mark)
        return static_cast<unsigned char>(e);
    if (e == units_mark)
        return 0;
    return own_unit(code + (e - units_own_bias), map);
}

// A block of the table at a time, and its entries in one plain loop: every
// run fills it as it starts.
void fill_units_bmp(UnitMap& map) {
    const UnitMap& known = map;
    constexpr std::uint32_t block = std::uint32_t{1} << units_block_bits;
    for (std::uint32_t first = 0; first < units_bmp_size; first += block) {
        const std::uint32_t* entries = units_blocks[units_index[first >> units_block_bits]];
        unsigned char* units = map.units_bmp + first;
        for (std::uint32_t k = 0; k < block; ++k) {
            const std::uint32_t e = entries[k];
            units[k] = e < units_mark         ? static_cast<unsigned char>(e)
                       : e == units_mark      ? 0
                       : known.own_count == 0 ? other_letter_unit
                                              : own_unit(first + k + (e - units_own_bias), known);
        }
    }
}

// The units of text[0, length), learning the map's letters when it is not
// const; -1 when it is not UTF-8 with a character of two bytes or more, -2
// when its letters of their own do not fit the map or its characters `most`.
template <class Map> int units_of(const char* text, int length, int most, Map& map, char* units) {
    constexpr bool learn = !std::is_const_v<Map>;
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
        int size;
        // Most characters of three bytes, of kana, kanji and hangul, with
        // fewer tests: leads E1 to EF but ED, whose every pair of
        // continuations gives a code of three bytes, no surrogate.
        if (!learn && c >= 0xE1 && c <= 0xEF && c != 0xED && i + 3 <= length &&
            is_continuation(s[i + 1]) && is_continuation(s[i + 2])) {
            code = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
            size = 3;
        } else if ((size = decode(text + i, length - i, code)) == 0) {
            return -1; // a continuation byte without lead, a cut or bad form, C0, C1, F5 to FF
        }
        i += size;
        unsigned char unit =
            learn || code >= units_bmp_size ? table_unit(code, map) : map.units_bmp[code];
        if (unit == 0) {
            if (learn && table_entry(code) != units_mark)
                return -2; // more letters of their own than the map holds
            if (n > 0)
                continue; // a mark: part of the character before it
            unit = units_classless_unit;
        }
        units[n++] = static_cast<char>(unit);
    }
    if (learn && n > most)
        return -2;
    return n;
}

#if defined(__SSE2__)
// Bytes at the start of the 16 at text, which start a code point, that are
// ASCII and whole characters of three bytes with leads E1 to EF but ED (see
// is_utf8_text), the most of a line of Chinese, Japanese or Korean: 14 to
// 16 when all are, a last one cut at the end left for the next; else 0.
inline int ascii_or_whole_threes(const char* text) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i from_e1 = _mm_sub_epi8(b, _mm_set1_epi8(static_cast<char>(0xE1)));
    const __m128i to_ef =
        _mm_cmpeq_epi8(_mm_subs_epu8(from_e1, _mm_set1_epi8(0x0E)), _mm_setzero_si128());
    const __m128i ed = _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(0xED)));
    const int leads = _mm_movemask_epi8(_mm_andnot_si128(ed, to_ef));
    const __m128i top = _mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xC0)));
    const int continuations =
        _mm_movemask_epi8(_mm_cmpeq_epi8(top, _mm_set1_epi8(static_cast<char>(0x80))));
    const int ascii = ~_mm_movemask_epi8(b) & 0xFFFF;
    if (continuations != ((leads << 1 | leads << 2) & 0xFFFF) ||
        (ascii | leads | continuations) != 0xFFFF)
        return 0;
    return (leads & 0x4000) != 0 ? 14 : (leads & 0x8000) != 0 ? 15 : 16;
}
#endif

} // namespace

void start_unit_map(UnitMap& map) {
    map.own_count = 0;
    for (std::uint32_t& key : map.own_keys)
        key = no_own_key;
    std::memset(map.own_units, 0, sizeof map.own_units);
    fill_units_bmp(map);
}

int utf8_units(const char* text, int length, const UnitMap& map, char* units) {
    return units_of(text, length, 0, map, units);
}

int learn_units(const char* text, int length, int most, UnitMap& map, char* units) {
    const int known = map.own_count;
    const int n = units_of(text, length, most, map, units);
    if (map.own_count != known)
        fill_units_bmp(map);
    return n;
}

bool is_utf8_text(const char* text, int length) {
    int i = ascii_prefix(text, length);
    if (i == length)
        return false;
    while (i < length) {
        const auto* s = reinterpret_cast<const unsigned char*>(text + i);
        if (s[0] < 0x80) {
            i += ascii_run(text + i, length - i);
            continue;
        }
#if defined(__SSE2__)
        // Tried where a character of three bytes starts, not in a line of
        // accented letters.
        if (s[0] >= 0xE1 && i + 16 <= length) {
            if (const int whole = ascii_or_whole_threes(text + i); whole != 0) {
                i += whole;
                continue;
            }
        }
#endif
        // Most characters of three bytes at once: leads E1 to EF but ED,
        // whose every continuation gives a code of three bytes, no surrogate.
        if (s[0] >= 0xE1 && s[0] <= 0xEF && s[0] != 0xED && i + 3 <= length &&
            is_continuation(s[1]) && is_continuation(s[2])) {
            i += 3;
            continue;
        }
        std::uint32_t code;
        const int size = decode(text + i, length - i, code);
        if (size == 0)
            return false;
        i += size;
    }
    return true;
}

int utf8_characters(const char* text, int length) {
    if (ascii_prefix(text, length) == length)
        return -1;
    int characters = 0;
    for (int i = 0; i < length;) {
        std::uint32_t code = static_cast<unsigned char>(text[i]);
        const int size = code < 0x80 ? 1 : utf8_decode(text + i, length - i, code);
        if (size == 0)
            return -1;
        // A mark is part of the character before it; the first has none.
        characters += i == 0 || !is_combining_mark(code) ? 1 : 0;
        i += size;
    }
    return characters;
}

int cp437_units(const char* text, int length, char* units) {
    int i = ascii_prefix(text, length);
    while (i < length && !is_own_unit(static_cast<unsigned char>(text[i])))
        ++i;
    if (i >= length) // no unit to change, or no text
        return -1;
    std::memcpy(units, text, static_cast<size_t>(length));
    for (; i < length; ++i)
        if (is_own_unit(static_cast<unsigned char>(units[i])))
            units[i] = static_cast<char>(units_classless_unit);
    return length;
}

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
    return decode(text, left, code);
}

unsigned char utf8_unit(std::uint32_t code, const UnitMap& map) {
    if (code < units_bmp_size)
        return map.units_bmp[code];
    return table_unit(code, map);
}

bool is_combining_mark(std::uint32_t code) {
    return code < 0x110000 && table_entry(code) == units_mark;
}
