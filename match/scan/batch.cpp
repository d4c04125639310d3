#include "match/scan/batch.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "match/kernels.h"

namespace batch_detail {

// Rows of a column below the diagonal: `limit`, each standing for a
// character before the window's start. The column starts as the distances of
// the empty text, |row|, so every difference below the diagonal is -1 and
// every one above +1; the bottom cell, row -limit, holds limit.
//
// One column step (Myers' form for the whole window against the whole text):
// the differences move down one bit, as the band moves up one row; the row
// that comes in at the top is taken as one more than the row under it; a
// difference of +1 comes in from below the band. The difference of the
// bottom row after a step is then never +1, and the bottom cell rises by 1
// less that difference, -(xv & 1).
//
// The window of length L ends at row L of the last column, bit
// L - length + limit; its distance is the bottom cell plus the
// differences from bit 1 up to there.
int distances_portable(ClassBits& bits, int line_length, int n, int count, int limit,
                       const Pattern& p, std::uint8_t* distances) {
    const int m = p.length;
    for (int l = 0; l < count; ++l) {
        const int start = n + l;
        const int length = std::min(m, line_length - start);
        if (length <= 0 || m - length > limit) {
            distances[l] = static_cast<std::uint8_t>(limit + 1);
            continue;
        }
        std::uint32_t vn = (std::uint32_t{2} << limit) - 1;
        std::uint32_t vp = ~vn;
        int bottom = limit;
        for (int j = 0; j < m; ++j) {
            vp = vp >> 1 | std::uint32_t{1} << 31;
            vn >>= 1;
            const auto eq =
                static_cast<std::uint32_t>(bits_at(bits, slot(p.text[j]), start + j - limit));
            const std::uint32_t xv = eq | vn;
            const std::uint32_t xh = (((eq & vp) + vp) ^ vp) | eq;
            const std::uint32_t hp = (vn | ~(xh | vp)) << 1 | 1;
            const std::uint32_t hn = (vp & xh) << 1;
            vp = hn | ~(xv | hp);
            vn = hp & xv;
            bottom += 1 - static_cast<int>(xv & 1);
        }
        const int end = length - m + limit;
        const std::uint32_t below = ((std::uint32_t{2} << end) - 1) & ~std::uint32_t{1};
        const int d = bottom + std::popcount(vp & below) - std::popcount(vn & below);
        distances[l] = static_cast<std::uint8_t>(std::min(d, limit + 1));
    }
    return count;
}

} // namespace batch_detail

namespace {

// Makes bits.rows known for line positions [from, to), to - from at most
// class_bits_span - 64: starts over at `from` when that lies outside what the
// rows can hold.
void make_bits(ClassBits& bits, const char* line, int line_length, int from, int to,
               const Pattern& p) {
    if (from < bits.origin || to - bits.origin > class_bits_span) {
        bits.origin = from - (from & 7); // rounds down, below 0 too
        bits.built = 0;
    }
    const int wanted = to - bits.origin;
    if (wanted <= bits.built)
        return;
    // A few hundred positions at a time: most lines are made at once.
    const int upto = std::min(class_bits_span, (wanted + 255) & ~255);
    const int from_byte = bits.built >> 3;
    const int to_byte = upto >> 3;
    for (int i = 0; i < p.text_slot_count; ++i)
        std::memset(bits.rows[p.text_slots[i]] + from_byte, 0,
                    static_cast<size_t>(to_byte - from_byte));
    const int first = std::max(0, bits.origin + bits.built);
    const int last = std::min(line_length, bits.origin + upto);
    // Rows of slots the text lacks take bits too, never cleared or read.
    // Bit by bit across the bytes rather than byte by byte: a run of one slot
    // then sets bits of different bytes one after the other, which need not
    // wait for each other.
    for (int k = 0; k < 8; ++k) {
        for (int i = first + ((k - (first - bits.origin)) & 7); i < last; i += 8) {
            const int q = i - bits.origin;
            std::uint8_t& byte = bits.rows[slot(line[i])][q >> 3];
            byte = static_cast<std::uint8_t>(byte | 1 << k);
        }
    }
    bits.built = upto;
}

// The windows at distance 0 among the 56 from n on: a whole window whose
// every character is class-equal to the text's, bit l of the AND over the
// text's characters j of the bits of their slots from n + j on. Bits past
// the line's end are clear, so a window cut short has none.
int class_equal_windows(const ClassBits& bits, int n, int count, const Pattern& p,
                        std::uint8_t* distances) {
    count = std::min(count, 56);
    std::uint64_t equal = ~std::uint64_t{0};
    for (int j = 0; j < p.length && equal != 0; ++j)
        equal &= batch_detail::bits_at(bits, slot(p.text[j]), n + j);
    for (int l = 0; l < count; ++l)
        distances[l] = static_cast<std::uint8_t>(equal >> l & 1 ? 0 : 1);
    return count;
}

} // namespace

int window_distances(ClassBits& bits, const char* line, int line_length, int n, int count,
                     int limit, const Pattern& pattern, std::uint8_t* distances) {
    // The lowest bit read is row 1 - error_limit of the first window's first
    // column; the highest, a word and a byte on from the last window's last
    // column, or from the last of the words the AVX2 kernel makes for all
    // its lanes.
    const int from = n - pattern.error_limit;
    const int to = n + batch_windows + pattern.length + 80;
    make_bits(bits, line, line_length, from, to, pattern);
    if (limit == 0)
        return class_equal_windows(bits, n, count, pattern, distances);
    return match_kernels.distances(bits, line_length, n, count, limit, pattern, distances);
}
