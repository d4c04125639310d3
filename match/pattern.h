// The search text of a run, prepared once and read-only afterwards.
#pragma once

#include <cstdint>

// Set of character classes, one bit per class; see classes.h.
using ClassMask = std::uint32_t;

// Longest search text, in bytes: the pattern record has room for no more.
constexpr int pattern_text_max = 80;

struct Pattern {
    char text[pattern_text_max + 1]; // the search text, zero-terminated
    int length;                      // bytes of text, 0 to pattern_text_max
    ClassMask signature;             // classes present in text
    int signature_gate;              // most classes a tried window may differ by, >= 1
    int error_limit;                 // most edits an accepted window may need, 1 to 15
    // Filled with the rest by prepare_pattern, for the scan's quick tests.
    // Slots: the class's bit number, or 32 for every byte without a class
    // (they all compare equal). A pair is two slots side by side in text.
    unsigned char class_counts[33];     // characters of text in each slot
    unsigned char pair_bucket[33 * 33]; // pair of slots -> 1 + index of that pair in text's list of
                                        // pairs, 0 if absent
    unsigned char
        bucket_counts[pattern_text_max]; // times each listed pair occurs in text; entry 0 stays 0
};
