// The batch's kernel in vectors of 128 bits (vec128.h): the columns of
// distances_portable (batch.cpp) for many windows at once, in up to three
// vectors of 4 lanes of 32 bits, or of 8 of 16 bits where the band fits,
// side by side as in batch_avx2.cpp. Every lane loads its slot bits from the
// words of ClassBits, whose word q already starts at line position q.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "match/batch.h"
#include "match/vec128.h"

#if TOLVAR_VEC128

namespace batch_detail {

namespace {

using namespace vec128;

// Lanes of 32 bits, for bands of up to 32 rows: a limit up to 15.
struct Wide {
    using Lane = std::uint32_t;
    static constexpr int lanes = 4;
    TOLVAR_128 static Vec set(std::uint32_t v) { return words(v); }
    TOLVAR_128 static Vec add(Vec a, Vec b) { return add32(a, b); }
    TOLVAR_128 static Vec down(Vec a) { return shr32<1>(a); }
    // The words of lanes 0 to 3 from w on.
    TOLVAR_128 static Vec words_at(const std::uint32_t* w) { return load(w); }
};

// Lanes of 16 bits, twice as many windows a step, for bands of up to 16
// rows: a limit up to 7.
struct Narrow {
    using Lane = std::uint16_t;
    static constexpr int lanes = 8;
    TOLVAR_128 static Vec set(std::uint32_t v) { return halves(static_cast<std::uint16_t>(v)); }
    TOLVAR_128 static Vec add(Vec a, Vec b) { return add16(a, b); }
    TOLVAR_128 static Vec down(Vec a) { return shr16<1>(a); }
    // The low halves of the words of lanes 0 to 7 from w on.
    TOLVAR_128 static Vec words_at(const std::uint32_t* w) {
        return low_halves(load(w), load(w + 4));
    }
};

// A column's differences as the next column's step takes them (see
// batch_avx2.cpp).
struct Column {
    Vec vp, vn, taken; // taken: the bottom differences of -1, summed
};

// Myers' step, written out as in batch_avx2.cpp.
template <class L> TOLVAR_128 inline void step(Column& s, Vec eq) {
    const Vec one = L::set(1);
    const Vec xv = or_(eq, s.vn);
    const Vec down = L::down(xv);
    const Vec xh = or_(xor_(L::add(and_(eq, s.vp), s.vp), s.vp), eq);
    const Vec rises = and_not(or_(xh, s.vp), s.vn);
    const Vec hn = and_(s.vp, xh);
    s.vp = or_(hn, and_not(rises, down));
    s.vn = and_not(down, rises);
    s.taken = L::add(s.taken, and_(xv, one));
}

// Makes bits.words known for line positions [from, to), and on as far as
// the bits allow, under the terms of make_words in batch_avx2.cpp, which
// makes the same words.
void make_words(ClassBits& bits, int from, int to, const Pattern& p) {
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
    const int bits_end = bits.origin + bits.built - 72 - bits.words_origin;
    const int upto = std::min(class_words_span, std::max((wanted + 7) & ~7, (bits_end - 8) & ~7));
    for (int i = 0; i < p.text_slot_count; ++i) {
        const int s = p.text_slots[i];
        for (int q = bits.words_built; q < upto; q += 8) {
            const std::uint64_t word = bits_at(bits, s, bits.words_origin + q);
            for (int k = 0; k < 8; ++k)
                bits.words[s][q + k] = static_cast<std::uint32_t>(word >> k);
        }
    }
    bits.words_built = upto;
}

constexpr int vectors_max = 3;

// The columns of `vectors` vectors side by side, lanes of n on.
template <class L, int vectors>
TOLVAR_128 inline void run_columns(ClassBits& bits, int n, int limit, const Pattern& p, Column* c) {
    const int m = p.length;
    // Apart, so that they stay in registers.
    Column c0 = c[0], c1 = c[vectors > 1 ? 1 : 0], c2 = c[vectors > 2 ? 2 : 0];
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
    c[0] = c0;
    if constexpr (vectors > 1)
        c[1] = c1;
    if constexpr (vectors > 2)
        c[2] = c2;
}

// The windows at n to n + count - 1, count at most vectors_max * L::lanes.
template <class L>
TOLVAR_128 void run(ClassBits& bits, int line_length, int n, int count, int limit, const Pattern& p,
                    std::uint8_t* distances) {
    using Lane = typename L::Lane;
    constexpr int lanes = L::lanes;
    const int m = p.length;
    // Column 0 moved down a bit: -1 below the diagonal, +1 from it on.
    const std::uint32_t start_vn = (std::uint32_t{1} << limit) - 1;
    Column c[vectors_max];
    for (Column& column : c)
        column = {L::set(~start_vn), L::set(start_vn), zero()};
    const int vectors = (count + lanes - 1) / lanes;
    if (vectors == 1)
        run_columns<L, 1>(bits, n, limit, p, c);
    else if (vectors == 2)
        run_columns<L, 2>(bits, n, limit, p, c);
    else
        run_columns<L, vectors_max>(bits, n, limit, p, c);
    alignas(16) Lane vp[vectors_max * lanes], vn[vectors_max * lanes], taken[vectors_max * lanes];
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

int distances_128(ClassBits& bits, int line_length, int n, int count, int limit, const Pattern& p,
                  std::uint8_t* distances) {
    if (limit < 8) {
        count = std::min(count, vectors_max * Narrow::lanes);
        run<Narrow>(bits, line_length, n, count, limit, p, distances);
    } else {
        count = std::min(count, vectors_max * Wide::lanes);
        run<Wide>(bits, line_length, n, count, limit, p, distances);
    }
    return count;
}

} // namespace batch_detail

#else

namespace batch_detail {

int distances_128(ClassBits& bits, int line_length, int n, int count, int limit, const Pattern& p,
                  std::uint8_t* distances) {
    return distances_portable(bits, line_length, n, count, limit, p, distances);
}

} // namespace batch_detail

#endif
