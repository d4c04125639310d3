// The quick tests on a line before its window scan: lower bounds on the
// windows' distances from their counts and pairs, and the least distance of
// any stretch of the line to the text.
#pragma once

#include <array>

#include "match/filter/block.h"
#include "match/pattern.h"
#include "match/units/classes.h"
#include "match/units/slots.h"

namespace scan_detail {

// The class bit of each slot; none for the slot of bytes without a class.
constexpr std::array<ClassMask, slot_count> make_slot_bits() {
    std::array<ClassMask, slot_count> bits{};
    for (int s = 0; s < classless_slot; ++s)
        bits[s] = ClassMask{1} << s;
    return bits;
}

inline constexpr std::array<ClassMask, slot_count> slot_bits = make_slot_bits();

// Longest text whose whole-line distance fits one word.
constexpr int near_length_max = 64;

// The counts of the quick tests, part of prepare_pattern: fills
// class_counts, text_slots, text_slot_count, pair_bucket, bucket_counts,
// pair_hits and near_masks from text and length.
void prepare_quick_tests(Pattern& pattern);

// The second test, with both bounds. After the first test, only the windows
// it marked (enough of the text's pairs, repeats not capped) can pass; where
// those are few, each is counted afresh, else the counts slide along the
// whole line.
bool any_window_may_match(const char* line, int line_length, const Pattern& p,
                          const BlockPairs& line_pairs);

// True when some stretch of line[0, length) is within error_limit class
// edits of the text (pattern.length <= near_length_max): the least distance
// over all stretches ending at each position, by Myers' bit-vector
// algorithm, one word for the whole text. Every window the scan accepts is
// such a stretch.
bool any_stretch_near(const char* line, int length, const Pattern& p);

} // namespace scan_detail
