// The masks of the plain-line search (see PlainLines in dos.h), made for 64
// bytes at once, in the widest vectors the build and the processor have: the
// search looks at every byte of a file through them.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "match/vec/forms.h"

namespace dos {

// The masks of 64 bytes, bit i for byte i.
struct LineMasks {
    std::uint64_t feeds;  // line feeds
    std::uint64_t low;    // bytes of at most 26
    std::uint64_t blanks; // blanks: 9 to 13 and 32
};

// The masks of PlainLines of the 64 bytes at p (bytes past the data's end
// have no bits in `masks`), from theirs; `then_feed` says the byte after
// them is a line feed.
// The same, from the carriage returns and the other stops (zero bytes and
// Ctrl-Z) of the 64 bytes, as masks too.
inline ChunkMasks chunk_masks_of(const LineMasks& masks, std::uint64_t returns, std::uint64_t stops,
                                 bool then_feed) {
    // A carriage return is plain right before a line feed only.
    const std::uint64_t followed = masks.feeds >> 1 | std::uint64_t{then_feed} << 63;
    return {masks.feeds, masks.blanks, stops | (returns & ~followed)};
}

inline ChunkMasks chunk_masks(const char* p, const LineMasks& masks, bool then_feed) {
    // All three stops are at most 26, as few other bytes of a text are (the
    // tab chiefly): `low` finds them with the line feeds, and a look at each
    // tells them apart.
    std::uint64_t returns = 0, stops = 0;
    for (std::uint64_t other = masks.low & ~masks.feeds; other != 0; other &= other - 1) {
        const int at = __builtin_ctzll(other);
        const std::uint64_t bit = std::uint64_t{1} << at;
        returns |= p[at] == '\r' ? bit : 0;
        stops |= p[at] == 0 || p[at] == 26 ? bit : 0;
    }
    return chunk_masks_of(masks, returns, stops, then_feed);
}

// Make lines.ahead[0, count) for the chunks from lines.window on, all whole
// in data: byte by byte, the reference of the others; in vectors of 128 bits
// (SSSE3 on x86-64, NEON on arm64) where the build has them, else byte by
// byte; with AVX2. Each written once over match/'s vector layer
// (line_masks_body.h); a vector form only where the processor runs it.
void load_ahead_portable(PlainLines& lines, int count);
void load_ahead_128(PlainLines& lines, int count);
void load_ahead_avx2(PlainLines& lines, int count);

// The kernels of the plain-line search.
struct LineKernels {
    void (*load_ahead)(PlainLines& lines, int count);
};

// The kernels of `form` (match/vec/forms.h); only where the processor runs
// it. The platform layer does not ask the processor: the caller gives the
// form the matcher found (can_run in match/kernels.h).
LineKernels line_kernels_of(KernelForm form);

// The kernels the plain-line search calls: the portable ones until the
// program sets them as it starts, before any thread reads them. A test that
// sets them puts back what was there.
extern LineKernels line_kernels;

} // namespace dos
