// UTF-8 lines for the matcher: one unit per character, each a byte of code
// page 437 of the character's class, so that the window scan counts
// characters and folds accents as it does for code page 437.
#pragma once

#include <cstdint>

// Longest character, in bytes.
constexpr int utf8_char_max = 4;

// When text[0, length) is UTF-8 (valid, shortest forms, no surrogates, at
// most U+10FFFF) and holds a character of two bytes or more, writes one unit
// per character to units (room for `length` bytes) and returns their number;
// otherwise returns -1, units then holding nothing of use. A unit is the
// character's own byte in code page 437, else the byte of its base Latin
// letter for the letters of U+00C0 to U+024F, else a byte of no class.
int utf8_units(const char* text, int length, char* units);

// The bytes (2 to 4) of the UTF-8 character at text[0, left), with its code
// in `code`, when it is one utf8_units accepts; else 0 (an ASCII byte too).
int utf8_decode(const char* text, int left, std::uint32_t& code);

// The unit of the character `code`, at least 0x80 (see utf8_units).
unsigned char utf8_unit(std::uint32_t code);

// Bytes before the first one of 0x80 or above in text[0, length), 16 or 8
// at a time: most lines are ASCII and decided by it.
int ascii_prefix(const char* text, int length);

// Byte offset at which character `index` of the UTF-8 text[0, length)
// starts; `length` when it has no more characters.
int utf8_offset(const char* text, int length, int index);

// Index of the character of the UTF-8 text that holds byte `offset`.
int utf8_index(const char* text, int offset);
