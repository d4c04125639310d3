// UTF-8 lines for the matcher: one unit per character, so that the window
// scan counts characters and folds case and accents as it does for code page
// 437. A character is a code point with the combining marks (category Mn)
// after it; a unit is a byte: the byte of code page 437 that stands for the
// character, or, for a letter of another script, a byte that stands for that
// letter of the search text alone.
#pragma once

#include <cstdint>

// Longest code point, in bytes.
constexpr int utf8_char_max = 4;

// True for a byte that continues a UTF-8 code point, 0x80 to 0xBF.
constexpr bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Distinct letters of their own a search text may hold: one a character.
constexpr int own_letters_max = 80;

// The units of letters of their own: own_unit_first + i for the i-th letter
// of the search text, other_letter_unit for every letter of its own the text
// lacks. In code page 437 these bytes have no class; a line of code page 437
// that holds them is read with units_classless in their place.
constexpr unsigned char own_unit_first = 0xA6;
constexpr unsigned char other_letter_unit = own_unit_first + own_letters_max;
static_assert(other_letter_unit < 0xFE);

// The unit of every character without a class that is not ASCII.
constexpr unsigned char units_classless_unit = 0xFE;

// True for the units of letters of their own, other_letter_unit included.
constexpr bool is_own_unit(unsigned char u) {
    return u >= own_unit_first && u <= other_letter_unit;
}

// Size of the table of the search text's letters of their own.
constexpr int own_hash_size = 256;

// Code points below this many are looked up at once (see UnitMap).
constexpr std::uint32_t units_bmp_size = 0x10000;

// What the letters of their own are, for one search text: filled once, by
// learn_units over the text, read-only afterwards.
struct UnitMap {
    int own_count; // letters of their own of the text, 0 to own_letters_max
    // Open addressing by folded code point: own_keys[h] is a code point, or
    // no_own_key; own_units[h] its unit.
    std::uint32_t own_keys[own_hash_size];
    unsigned char own_units[own_hash_size];
    // The unit of each code point from U+0080 to U+FFFF, the characters of
    // two and three bytes, looked up at once; 0 for a combining mark.
    unsigned char units_bmp[units_bmp_size];
};

constexpr std::uint32_t no_own_key = 0xFFFFFFFF;

// A map for a text without letters of their own (every such letter of a
// line is then other_letter_unit).
void start_unit_map(UnitMap& map);

// When text[0, length) is UTF-8 (valid, shortest forms, no surrogates, at
// most U+10FFFF) and holds a character of two bytes or more, writes one unit
// per character to units (room for `length` bytes) and returns their number;
// otherwise returns -1, units then holding nothing of use. A combining mark
// belongs to the character before it and adds no unit; one at the text's
// start, with nothing before it, is a character without a class.
int utf8_units(const char* text, int length, const UnitMap& map, char* units);

// True when utf8_units accepts text[0, length); nothing is written.
bool is_utf8_text(const char* text, int length);

// utf8_units for the search text: each letter of its own it meets for the
// first time gets the next unit of its own in `map`, which then knows them
// all. At most own_letters_max distinct ones; a text with more is refused
// (-2), as is one with more characters than `most`.
int learn_units(const char* text, int length, int most, UnitMap& map, char* units);

// Characters of text[0, length) as utf8_units counts them, or -1 when it is
// not such a text.
int utf8_characters(const char* text, int length);

// Copies the line of code page 437 text[0, length) to units with
// units_classless_unit for each byte that is a unit of a letter of its own,
// and returns `length`; returns -1, writing nothing, when it holds none.
int cp437_units(const char* text, int length, char* units);

// The bytes (2 to 4) of the UTF-8 code point at text[0, left), with its code
// in `code`, when it is one utf8_units accepts; else 0 (an ASCII byte too).
int utf8_decode(const char* text, int left, std::uint32_t& code);

// The unit of the code point `code` (at least 0x80) in a line, 0 for a
// combining mark.
unsigned char utf8_unit(std::uint32_t code, const UnitMap& map);

// True when `code` is a combining mark.
bool is_combining_mark(std::uint32_t code);

// Bytes before the first one of 0x80 or above in text[0, length), 16 or 8
// at a time: most lines are ASCII and decided by it.
int ascii_prefix(const char* text, int length);

// Byte offset at which character `index` of the UTF-8 text[0, length)
// starts; `length` when it has no more characters.
int utf8_offset(const char* text, int length, int index);

// Index of the character of the UTF-8 text that holds byte `offset`.
int utf8_index(const char* text, int offset);

// utf8_index(text, offset) when is_utf8_text(text, length), else -1; for
// 0 <= offset < length. Most lines of kana, kanji, hangul, Cyrillic, Greek
// or accented Latin are read once, 16 bytes at a time.
int utf8_text_index(const char* text, int length, int offset);

// utf8_text_index and utf8_offset, 32 bytes a step; only where the
// processor has AVX2 (match/kernels.h chooses).
int utf8_text_index_avx2(const char* text, int length, int offset);
int utf8_offset_avx2(const char* text, int length, int index);
