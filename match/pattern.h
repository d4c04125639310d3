// The search text of a run, prepared once and read-only afterwards.
#pragma once

#include <cstdint>

#include "match/units/utf8.h"

// Set of character classes, one bit per class; see classes.h.
using ClassMask = std::uint32_t;

// Longest search text, in characters; and in bytes, which a UTF-8 text of
// as many characters, each with a mark or two, fits.
constexpr int pattern_text_max = 80;
constexpr int pattern_bytes_max = 1024;
static_assert(own_letters_max == pattern_text_max, "a text may be all letters of their own");

// Slots: a class's bit number; one more for all bytes without a class (they
// compare equal); then one for each unit of a letter of its own (utf8.h).
constexpr int classless_slot = 32;
constexpr int own_slot_first = 33;
constexpr int slot_count = own_slot_first + own_letters_max + 1;

// The block filter cuts the text into parts that fit a 16-bit lane.
constexpr int filter_part_max = 16;
constexpr int filter_parts_max = (pattern_text_max + filter_part_max - 1) / filter_part_max;

// The UTF-8 forms of a character of the search text: every code point whose
// unit is the character's, each in its bytes (raw_anchors.h); count 0 when
// the character has more than raw_forms_max or is no letter of its own.
constexpr int raw_forms_max = 8;
struct RawForms {
    int count;
    unsigned char length[raw_forms_max];
    unsigned char bytes[raw_forms_max][utf8_char_max];
};

// The block filter's plan (filter.h): filter_parts stretches of the text
// that do not overlap, each of at most filter_lane_bits characters. A window
// within error_limit edits of the text holds a stretch within filter_errors
// edits of one of them. The pattern's own starts every Pattern; a filter may
// run one of its own, the same but for where its one part lies.
struct FilterPlan {
    int filter_parts;     // 0 to filter_parts_max; 0 when the filter can turn down nothing
    int filter_errors;    // at most error_limit / filter_parts
    int filter_lane_bits; // 8 or 16: the lanes the parts fit
    int filter_span;      // most characters a part's stretch can cover
    int filter_first[filter_parts_max];  // where each part starts in text, 0 to length - 1
    int filter_length[filter_parts_max]; // its characters, 1 to filter_lane_bits
    // Bit j of filter_masks[p][b] is set when byte b is class-equal to
    // character j of part p.
    std::uint16_t filter_masks[filter_parts_max][256];
    // The same, as nibble tables of the byte with bit 5 cleared (which folds
    // ASCII letter case): low[b & 15] & high[b >> 4] holds every bit of
    // filter_masks for the bytes the filter reads, and a few more.
    std::uint16_t filter_low[filter_parts_max][16];
    std::uint16_t filter_high[filter_parts_max][16];
};

// The search text in two stages. The caller gives the text as typed to
// prepare_pattern, which keeps it (exact, exact_length) and derives all the
// rest from it; nothing changes afterwards.
struct Pattern : FilterPlan {
    // The text as given, which the exact test compares byte for byte:
    // exact[0, exact_length) and a zero byte; 0 <= exact_length <=
    // pattern_bytes_max.
    char exact[pattern_bytes_max + 1];
    int exact_length;

    // Derived by prepare_pattern, as every field after it: the text as the
    // window scan compares it, one byte (a unit, utf8.h) per character. A
    // UTF-8 text as its units (utf8_units), any other as given but for the
    // bytes that stand for letters of their own (cp437_units). text[0,
    // length) and a zero byte; 0 <= length <= pattern_text_max.
    char text[pattern_text_max + 1];
    int length;
    ClassMask signature; // classes present in text
    int signature_gate;  // most classes a tried window may differ by, >= 1
    int error_limit;     // most edits an accepted window may need, 1 to 15

    // The text's letters of their own, and the units of every character of
    // a UTF-8 line (utf8.h).
    UnitMap units;

    // For the scan's quick tests (quick_tests.h), as the fields down to
    // pair_hits: the characters of text in each slot, 0 to pattern_text_max.
    unsigned char class_counts[slot_count];
    // The slots of text (0 to slot_count - 1), each once, in the order they
    // first occur.
    unsigned char text_slots[slot_count];
    int text_slot_count; // 0 to slot_count
    // Pair of slots (two slots side by side in text; first * slot_count +
    // second) -> its bucket: 1 + the index of the pair among the distinct
    // pairs of text, or 0 when text has none.
    unsigned char pair_bucket[slot_count * slot_count];
    // Times the pair of each bucket occurs in text, 0 to pattern_text_max - 1;
    // bucket 0 counts nothing.
    unsigned char bucket_counts[pattern_text_max];
    // Entry b0 + 256 * b1 is 1 when the bytes b0 then b1 form a pair of
    // text, else 0. Ordinary text touches a few kilobytes of it.
    unsigned char pair_hits[65536];

    // The block filter's plan, part of prepare_pattern: the FilterPlan this
    // record starts with.
    // The exact text is not UTF-8 and has a byte of 0x80 or above: in a
    // UTF-8 line its occurrence is no stretch near the parts, so in blocks
    // read as UTF-8 the filter marks its occurrences as they are. (A UTF-8
    // text in a line of code page 437 needs nothing: that reading marks
    // every pair of bytes that could be UTF-8.)
    bool filter_exact;
    // The stream byte (filter.h) of each code point from U+0080 to U+FFFF
    // (indexed by the code point), skip_byte for a combining mark.
    unsigned char filter_stream_bmp[units_bmp_size];
    // Where that byte is the one of every letter of its own the text lacks,
    // as most of a line of Chinese, Japanese or Korean is: bit h & 7 of
    // filter_plain_pages[h >> 3] is set when every code point of the page
    // of 256 from U+hh00 on has it; bit c & 7 of filter_plain_kana[c >> 3]
    // when U+3000 + c has it, c below 256.
    unsigned char filter_plain_pages[32];
    unsigned char filter_plain_kana[32];

    // For the bit-parallel distance of a whole line (texts of up to 64
    // characters): bit j of near_masks[s] is set when character j of text
    // is in slot s (see slots.h).
    std::uint64_t near_masks[slot_count];

    // For the raw anchors (raw_anchors.h): the forms of each character of
    // text, and whether the anchors may serve the text at all.
    RawForms raw_forms[pattern_text_max];
    bool raw_fits;
};

// Prepares `pattern` for the search of given[0, given_length), which holds
// no zero byte and at most pattern_text_max characters (as utf8_characters
// counts them, or bytes when it is no such text): keeps it as the exact
// text, turns it into one unit per character, then derives the gates, the
// counts of the scan's quick tests and the filter's plan from those.
void prepare_pattern(Pattern& pattern, const char* given, int given_length);
