// The first quick test of the window scan, run on the line as its block: a
// window can be close to the search text only where a window's span holds
// enough pairs of neighbouring characters that occur in the text (see
// scan.cpp).
#pragma once

#include <cstdint>

#include "match/filter/filter.h"
#include "match/pattern.h"

// Pairs of neighbouring characters of the text that a window within
// `distance` edits of it still holds: an edit spoils at most two. At 0 or
// below the bound says nothing.
constexpr int pairs_needed(const Pattern& pattern, int distance) {
    return pattern.length - 1 - 2 * distance;
}

// The counts of one block, made as far as they have been asked for.
struct BlockPairs {
    // totals[i]: the pairs at positions 0 to i - 1 (bytes j, j + 1) that are
    // pairs of the text, modulo 256; only differences of at most a window's
    // span are ever used.
    std::uint8_t totals[filter_block_max + 1];
    int counted; // totals[0, counted] are known; 0 <= counted < block size
    // close[n] is 1 when the window at n holds enough of the text's pairs,
    // else 0; known for n < flagged. Marked for many lines at once, so that
    // a line's test is one search of its stretch for a 1.
    std::uint8_t close[filter_block_max];
    int flagged;
};

// Starts the counts of a new block.
void start_block(BlockPairs& pairs);

// False only when no window that starts in [from, to) of block[0, size) can
// be close enough to `pattern` to be accepted, whatever the lines around it
// (a window cut short by a line end holds fewer pairs, never more). The block
// must not change between start_block and the last call, and `from` must
// not decrease from one call to the next; 0 <= from <= to <= size <=
// filter_block_max.
bool block_may_match(BlockPairs& pairs, const char* block, int size, int from, int to,
                     const Pattern& pattern);

// The counting itself: from totals[from] (already known) on, fills
// totals[from + 1, to + 1) for the pairs at positions [from, to) of a block
// of more than `to` bytes.
void count_pairs(const char* block, int from, int to, const Pattern& pattern, std::uint8_t* totals);
