#include "match/block.h"

#include <algorithm>
#include <bit>
#include <cstring>

void start_block(BlockPairs& pairs) {
    pairs.totals[0] = 0;
    pairs.counted = 0;
}

bool block_may_match(BlockPairs& pairs, const char* block, int size, int from, int to,
                     const Pattern& p) {
    const int needed = p.length - 1 - 2 * p.error_limit;
    if (needed <= 0)
        return true;
    if (from >= to)
        return false;
    const int span = p.length - 1;  // pairs in a whole window
    const int last_pair = size - 1; // pairs of the block: positions [0, last_pair)
    const int reach = std::min(to - 1 + span, last_pair);

    const unsigned char* u = reinterpret_cast<const unsigned char*>(block);
    const unsigned char* hits = p.pair_hits;
    std::uint8_t* t = pairs.totals;
    std::uint8_t total = t[pairs.counted];
    for (int i = pairs.counted; i < reach; ++i) {
        std::uint16_t pair; // b0 + 256 * b1 on a little-endian host, as the table is laid out
        std::memcpy(&pair, u + i, sizeof pair);
        if constexpr (std::endian::native == std::endian::big)
            pair = static_cast<std::uint16_t>(pair >> 8 | pair << 8);
        total = static_cast<std::uint8_t>(total + hits[pair]);
        t[i + 1] = total;
    }
    pairs.counted = std::max(pairs.counted, reach);

    const std::uint8_t need = static_cast<std::uint8_t>(needed);
    const int whole_end = std::min(to, last_pair - span + 1); // windows with a whole span
    unsigned enough = 0;
    int n = from;
    for (; n < whole_end; ++n)
        enough |= static_cast<std::uint8_t>(t[n + span] - t[n]) >= need;
    for (; n < to; ++n)
        enough |= static_cast<std::uint8_t>(t[reach] - t[n]) >= need; // cut at the block's end
    return enough != 0;
}
