// The class distances of many consecutive windows of a line at once, one
// window a lane, by a bit-parallel distance restricted to a band around the
// diagonal. The window scan asks for them where nearly every window is near
// the text, which would otherwise cost one whole distance a window.
//
// Each lane holds, for one column of the table (one character of the text),
// the differences between neighbouring cells of a band of 32 (or 16) rows
// (characters of the window): `limit` rows below the diagonal, the distance
// gate the scan has when it asks, and the rest above. A distance within the
// limit never leaves that band, and a cell outside it is taken as one more
// than its neighbour inside, the cost of a real alignment: so a distance
// within the limit comes out exact and any other comes out above it. As the
// gate only goes down, that answers for the gate of any later window too.
// At a limit of 0 a plain test of class-equal characters does instead.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "match/pattern.h"
#include "match/units/slots.h"

// Most windows one call gives the distances of.
constexpr int batch_windows = 64;

// Line positions one making of the class bits covers, and the bytes a read
// of them may go past the last.
constexpr int class_bits_span = 4096;
constexpr int class_bits_slack = 16;

// Line positions the words of the bits cover at once.
constexpr int class_words_span = 512;

// Where the line holds each slot of the text: bit q of rows[s] (bit q % 8 of
// byte q / 8) is set when line position origin + q is in slot s, for each
// slot s of the text and each q < built; positions outside the line have no
// bit. Rows of slots the text lacks are never read. Made ready for each line
// by start_class_bits; it holds no initial values, so that a scratch in
// static storage costs no memory before a scan uses it.
struct ClassBits {
    int origin; // line position of bit 0, a multiple of 8 or less; may be negative
    int built;  // bits [0, built) are known, a multiple of 8, <= class_bits_span
    std::uint8_t rows[slot_count][class_bits_span / 8 + class_bits_slack];
    // For the AVX2 kernel's lanes of 32 bits: words[s][q] holds the 32 bits
    // of rows[s] from line position words_origin + q on, for each slot s of
    // the text and each q < words_built, so that 8 lanes load theirs at once.
    int words_origin;
    int words_built; // a multiple of 8, <= class_words_span
    std::uint32_t words[slot_count][class_words_span + 8];
    // column_words[j][q]: the word of position words_origin + j + q in the
    // words of the slot of character j of the text.
    const std::uint32_t* column_words[pattern_text_max];
};

// Forgets the bits of the last line.
inline void start_class_bits(ClassBits& bits) {
    bits.origin = 1 << 30;
    bits.built = 0;
    bits.words_origin = 1 << 30;
    bits.words_built = 0;
}

// Gives k, 1 <= k <= count, and distances[l] for each l < k: the class
// distance between the window at n + l, line[n + l, min(n + l + length,
// line_length)), and the text, exactly when it is at most `limit`, else
// limit + 1; also limit + 1 for a window that starts at or past the line's
// end. Makes the bits it reads first; 0 <= n < line_length,
// 1 <= count <= batch_windows, 0 <= limit <= pattern.error_limit. Within a
// limit of 0, the windows class-equal to the text, 56 at a time; else the
// kernel's.
int window_distances(ClassBits& bits, const char* line, int line_length, int n, int count,
                     int limit, const Pattern& pattern, std::uint8_t* distances);

namespace batch_detail {

// Reads bits.rows for [n - error_limit, n + batch_windows + length + 80)
// as made by window_distances; gives the windows it did, as
// window_distances, for a limit of 1 or more.
using Kernel = int (*)(ClassBits& bits, int line_length, int n, int count, int limit,
                       const Pattern& pattern, std::uint8_t* distances);

// One lane after the other, in a word of its own: runs anywhere; does all
// `count`.
int distances_portable(ClassBits& bits, int line_length, int n, int count, int limit,
                       const Pattern& pattern, std::uint8_t* distances);

// Up to three vectors of 128 bits at once, of 4 lanes of 32 bits or, for a
// limit up to 7, 8 of 16: up to 12 or 24 windows; only where
// can_run(KernelForm::v128) (kernels.h).
int distances_128(ClassBits& bits, int line_length, int n, int count, int limit,
                  const Pattern& pattern, std::uint8_t* distances);

// Two vectors at once, of 8 lanes of 32 bits or, for a limit up to 7, 16 of
// 16: up to 16 or 32 windows, one vector for up to half that; only where
// can_run(KernelForm::avx2).
int distances_avx2(ClassBits& bits, int line_length, int n, int count, int limit,
                   const Pattern& pattern, std::uint8_t* distances);

// The 64 bits of row s from line position p on (bit 0 for p); p at least
// bits.origin and p + 64 within what is made.
inline std::uint64_t bits_at(const ClassBits& bits, int s, int p) {
    const int q = p - bits.origin;
    std::uint64_t word;
    std::memcpy(&word, bits.rows[s] + (q >> 3), sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word); // byte 0 holds the lowest bits
    return word >> (q & 7);
}

} // namespace batch_detail
