#include "match/filter/block.h"

#include <algorithm>
#include <bit>
#include <cstring>

void start_block(BlockPairs& pairs) {
    pairs.totals[0] = 0;
    pairs.counted = 0;
    pairs.flagged = 0;
}

void count_pairs(const char* block, int from, int to, const Pattern& p, std::uint8_t* totals) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(block);
    std::uint8_t total = totals[from];
#pragma GCC unroll 8
    for (int i = from; i < to; ++i) {
        std::uint16_t pair; // b0 + 256 * b1 on a little-endian host, as the table is laid out
        std::memcpy(&pair, u + i, sizeof pair);
        if constexpr (std::endian::native == std::endian::big)
            pair = static_cast<std::uint16_t>(pair >> 8 | pair << 8);
        total = static_cast<std::uint8_t>(total + p.pair_hits[pair]);
        totals[i + 1] = total;
    }
}

bool block_may_match(BlockPairs& pairs, const char* block, int size, int from, int to,
                     const Pattern& p) {
    const int needed = pairs_needed(p, p.error_limit);
    if (needed <= 0)
        return true;
    if (from >= to)
        return false;
    const int span = p.length - 1;  // pairs in a whole window
    const int last_pair = size - 1; // pairs of the block: positions [0, last_pair)
    const int reach = std::min(to - 1 + span, last_pair);
    std::uint8_t* t = pairs.totals;
    if (pairs.counted < from) {
        // Nothing before `from` is asked for again: the counts start there.
        pairs.counted = from;
        pairs.flagged = from;
        t[from] = 0;
    }
    if (pairs.counted < reach) {
        // Counted ahead, a call serves many lines; never further ahead than
        // what was counted already, so that a block given up early cost little.
        const int ahead =
            std::min(last_pair, std::max(reach, std::min(2 * pairs.counted, pairs.counted + 4096)));
        count_pairs(block, pairs.counted, ahead, p, t);
        pairs.counted = ahead;
    }

    if (pairs.flagged < to) {
        // Every window whose span is counted, or all once the block is.
        const int limit = pairs.counted == last_pair ? size : pairs.counted - span + 1;
        const int whole_end = std::min(limit, last_pair - span + 1); // windows with a whole span
        const std::uint8_t need = static_cast<std::uint8_t>(needed);
        std::uint8_t* close = pairs.close;
        int n = pairs.flagged;
        for (; n < whole_end; ++n)
            close[n] = static_cast<std::uint8_t>(t[n + span] - t[n]) >= need;
        for (; n < limit; ++n)
            close[n] = static_cast<std::uint8_t>(t[last_pair] - t[n]) >= need; // cut at the end
        pairs.flagged = limit;
    }
    return std::memchr(pairs.close + from, 1, static_cast<size_t>(to - from)) != nullptr;
}
