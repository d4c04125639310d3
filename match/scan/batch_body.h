// The batch's kernel, written once over the vector layer: included by one
// small file per vector width (batch_128.cpp, batch_avx2.cpp), which
// includes its layer (TOLVAR_LAYER and TOLVAR_TARGET where the build has it;
// lane after lane without) and names the kernel (a Kernel of batch.h),
// TOLVAR_DISTANCES. The
// columns of distances_portable (batch.cpp) for many windows at once, in up
// to three vectors of width / 4 lanes of 32 bits, or of width / 2 of 16 bits
// where the band fits, which run side by side so that one's steps fill the
// other's waits. Lane l of a column reads the text's slot bits from line
// position n + l on: from the words of ClassBits, whose word q already
// starts at line position q, or, where the layer shifts each lane by its
// own count, spread from one word of them.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "match/scan/batch.h"

#ifdef TOLVAR_LAYER

namespace batch_detail {

namespace {

using namespace TOLVAR_LAYER;

// Lanes of 32 bits, for bands of up to 32 rows: a limit up to 15.
struct Wide {
    using Lane = std::uint32_t;
    static constexpr int lanes = width / 4;
    TOLVAR_TARGET static Vec set(std::uint32_t v) { return words(v); }
    TOLVAR_TARGET static Vec add(Vec a, Vec b) { return add32(a, b); }
    TOLVAR_TARGET static Vec down(Vec a) { return shr32<1>(a); }
    // The words of the lanes from w on.
    TOLVAR_TARGET static Vec words_at(const std::uint32_t* w) { return load(w); }
};

// Lanes of 16 bits, twice as many windows a step, for bands of up to 16
// rows: a limit up to 7.
struct Narrow {
    using Lane = std::uint16_t;
    static constexpr int lanes = width / 2;
    TOLVAR_TARGET static Vec set(std::uint32_t v) { return halves(static_cast<std::uint16_t>(v)); }
    TOLVAR_TARGET static Vec add(Vec a, Vec b) { return add16(a, b); }
    TOLVAR_TARGET static Vec down(Vec a) { return shr16<1>(a); }
    // The low halves of the words of the lanes from w on.
    TOLVAR_TARGET static Vec words_at(const std::uint32_t* w) {
        return low_halves(load(w), load(w + width / 4));
    }
};

// A column's differences as the next column's step takes them: moved down a
// bit, with +1 at the top (see batch.cpp). Bit 0 of the column itself is
// gone; the distance needs only the bits above it.
struct Column {
    Vec vp, vn, taken; // taken: the bottom differences of -1, summed
};

// Myers' step as in batch.cpp, with hp and hn written out where they are
// used, which saves work and shortens the chain from one column to the next:
//   vp' = hn | ~(down | vn | ~(xh | vp)) = hn | (xh | vp) & ~vn & ~down
//   vn' = (vn | ~(xh | vp)) & down = down & ~((xh | vp) & ~vn)
template <class L> TOLVAR_TARGET inline void step(Column& s, Vec eq) {
    const Vec one = L::set(1);
    const Vec xv = or_(eq, s.vn);
    // The shifts of hp and hn up and of the new column down cancel but for
    // xv's.
    const Vec down = L::down(xv);
    const Vec xh = or_(xor_(L::add(and_(eq, s.vp), s.vp), s.vp), eq);
    const Vec rises = and_not(or_(xh, s.vp), s.vn);
    // The top bit of vp stays set, that of vn clear, as the row coming in
    // at the top is taken to be one above the row under it: down has a 0
    // there.
    const Vec hn = and_(s.vp, xh);
    s.vp = or_(hn, and_not(rises, down));
    s.vn = and_not(down, rises);
    s.taken = L::add(s.taken, and_(xv, one));
}

// Makes bits.words known for line positions [from, to), and on as far as
// the bits allow, to - from at most class_words_span - 64; starts over at
// `from` when that lies outside what they can hold or past what they hold,
// so that they are only ever made from bits at `from` or later, which the
// bits hold.
TOLVAR_TARGET void make_words(ClassBits& bits, int from, int to, const Pattern& p) {
    if (from < bits.words_origin || from > bits.words_origin + bits.words_built ||
        to - bits.words_origin > class_words_span) {
        bits.words_origin = from;
        bits.words_built = 0;
        for (int j = 0; j < p.length; ++j)
            bits.column_words[j] = bits.words[slot(p.text[j])] + j;
    }
    const int wanted = to - bits.words_origin;
    if (wanted <= bits.words_built)
        return;
    // Ahead of what is wanted while the bits last: a word reads 64 bits on.
    const int bits_end = bits.origin + bits.built - 72 - bits.words_origin;
    const int upto = std::min(class_words_span, std::max((wanted + 7) & ~7, (bits_end - 8) & ~7));
    for (int i = 0; i < p.text_slot_count; ++i) {
        const int s = p.text_slots[i];
        for (int q = bits.words_built; q < upto; q += 8) {
            const std::uint64_t word = bits_at(bits, s, bits.words_origin + q);
            spread_words(bits.words[s] + q, word);
        }
    }
    bits.words_built = upto;
}

// Spread from one word of 64 bits, the narrow lanes take two vectors.
template <class L> constexpr bool spreads = lane_shifts&& std::is_same_v<L, Narrow>;

// Most vectors side by side: three keep the processor's vector units busy
// while each waits on its own chain from column to column.
template <class L> constexpr int vectors_max = spreads<L> ? 2 : 3;

// The columns of `vectors` vectors side by side, lanes of n on.
template <class L, int vectors>
TOLVAR_TARGET inline void run_columns(ClassBits& bits, int n, int limit, const Pattern& p,
                                      Column* c) {
    const int m = p.length;
    // Apart, so that they stay in registers.
    Column c0 = c[0], c1 = c[vectors > 1 ? 1 : 0], c2 = c[vectors > 2 ? 2 : 0];
    if constexpr (spreads<L>) {
        static_assert(vectors <= 2);
        for (int j = 0; j < m; ++j) {
            const std::uint64_t word = bits_at(bits, slot(p.text[j]), n + j - limit);
            step<L>(c0, spread16<0>(word));
            if constexpr (vectors == 2)
                step<L>(c1, spread16<L::lanes>(word));
        }
    } else {
        // The lanes load their words at once.
        make_words(bits, n - limit, n - limit + m + vectors * L::lanes, p);
        const int at = n - limit - bits.words_origin;
        const std::uint32_t* const* column = bits.column_words;
        for (int j = 0; j < m; ++j) {
            const std::uint32_t* w = column[j] + at;
            step<L>(c0, L::words_at(w));
            if constexpr (vectors > 1)
                step<L>(c1, L::words_at(w + L::lanes));
            if constexpr (vectors > 2)
                step<L>(c2, L::words_at(w + 2 * L::lanes));
        }
    }
    c[0] = c0;
    if constexpr (vectors > 1)
        c[1] = c1;
    if constexpr (vectors > 2)
        c[2] = c2;
}

// The windows at n to n + count - 1, count at most vectors_max<L> * L::lanes.
template <class L>
TOLVAR_TARGET void run(ClassBits& bits, int line_length, int n, int count, int limit,
                       const Pattern& p, std::uint8_t* distances) {
    using Lane = typename L::Lane;
    constexpr int lanes = L::lanes;
    constexpr int most = vectors_max<L>;
    const int m = p.length;
    // Column 0 moved down a bit: -1 below the diagonal, +1 from it on.
    const std::uint32_t start_vn = (std::uint32_t{1} << limit) - 1;
    Column c[most];
    for (Column& column : c)
        column = {L::set(~start_vn), L::set(start_vn), zero()};
    const int vectors = (count + lanes - 1) / lanes;
    if (vectors == 1)
        run_columns<L, 1>(bits, n, limit, p, c);
    else if (vectors == 2 || most == 2)
        run_columns<L, 2>(bits, n, limit, p, c);
    else
        run_columns<L, most>(bits, n, limit, p, c);
    if constexpr (std::is_same_v<L, Wide>) {
        if (n + count - 1 + m <= line_length) {
            // Whole windows all: every lane ends at bit `limit`.
            const Vec below = words(start_vn);
            const Vec base = words(static_cast<std::uint32_t>(limit + m));
            const Vec over = words(static_cast<std::uint32_t>(limit + 1));
            std::int32_t d[most * lanes];
            for (int v = 0; v < vectors; ++v) {
                const Vec up = bit_counts32(and_(c[v].vp, below));
                const Vec down = bit_counts32(and_(c[v].vn, below));
                const Vec sum = add32(sub32(base, c[v].taken), sub32(up, down));
                store(d + v * lanes, min32(sum, over));
            }
            for (int l = 0; l < count; ++l)
                distances[l] = static_cast<std::uint8_t>(d[l]);
            return;
        }
    }
    Lane vp[most * lanes], vn[most * lanes], taken[most * lanes];
    for (int v = 0; v < vectors; ++v) {
        store(vp + v * lanes, c[v].vp);
        store(vn + v * lanes, c[v].vn);
        store(taken + v * lanes, c[v].taken);
    }
    for (int l = 0; l < count; ++l) {
        const int length = std::min(m, line_length - n - l);
        if (length <= 0 || m - length > limit) {
            distances[l] = static_cast<std::uint8_t>(limit + 1);
            continue;
        }
        // Bits 1 to end of the last column are bits 0 to end - 1 here.
        const int end = length - m + limit;
        const std::uint32_t below = (std::uint32_t{1} << end) - 1;
        const int d = limit + m - static_cast<int>(taken[l]) + std::popcount(vp[l] & below) -
                      std::popcount(vn[l] & below);
        distances[l] = static_cast<std::uint8_t>(std::min(d, limit + 1));
    }
}

} // namespace

int TOLVAR_DISTANCES(ClassBits& bits, int line_length, int n, int count, int limit,
                     const Pattern& p, std::uint8_t* distances) {
    if (limit < 8) {
        count = std::min(count, vectors_max<Narrow> * Narrow::lanes);
        run<Narrow>(bits, line_length, n, count, limit, p, distances);
    } else {
        count = std::min(count, vectors_max<Wide> * Wide::lanes);
        run<Wide>(bits, line_length, n, count, limit, p, distances);
    }
    return count;
}

} // namespace batch_detail

#else

namespace batch_detail {

// Not built: one lane after the other.
int TOLVAR_DISTANCES(ClassBits& bits, int line_length, int n, int count, int limit,
                     const Pattern& p, std::uint8_t* distances) {
    return distances_portable(bits, line_length, n, count, limit, p, distances);
}

} // namespace batch_detail

#endif
