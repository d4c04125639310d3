// The masks of the plain-line search (see plain_lines.h), made for 64 bytes
// at once, in the widest vectors the build and the processor have: the
// search looks at every byte of a block through them.
#pragma once

#include <cstdint>

#include "match/lines/plain_lines.h"

// The masks of 64 bytes, bit i for byte i.
struct LineMasks {
    std::uint64_t feeds;  // line feeds
    std::uint64_t blanks; // blanks: 9 to 13 and 32
    std::uint64_t stops;  // the bytes that may stop a plain line: 0, 13 and 26
};

// The masks of PlainLines of 64 bytes from theirs; `then_feed` says the byte
// after them is a line feed.
inline ChunkMasks chunk_masks(const LineMasks& masks, bool then_feed) {
    // Of the stops, the carriage return alone is a blank; it is plain right
    // before a line feed only.
    const std::uint64_t returns = masks.stops & masks.blanks;
    const std::uint64_t followed = masks.feeds >> 1 | std::uint64_t{then_feed} << 63;
    return {masks.feeds, masks.blanks, (masks.stops & ~masks.blanks) | (returns & ~followed)};
}

// Make lines.ahead[0, count) for the chunks from lines.window on, all whole
// in data: byte by byte, the reference of the others; in vectors of 128 bits
// (SSSE3 on x86-64, NEON on arm64) where the build has them, else byte by
// byte; with AVX2. Each written once over the vector layer (line_masks_body.h);
// a vector form only where the processor runs it (can_run in match/kernels.h),
// which match_kernels.load_ahead holds.
void load_ahead_portable(PlainLines& lines, int count);
void load_ahead_128(PlainLines& lines, int count);
void load_ahead_avx2(PlainLines& lines, int count);
