// The batch's kernel for processors with AVX2: the columns of
// distances_portable (batch.cpp) for many windows at once, in two vectors of
// 8 lanes of 32 bits, or of 16 of 16 bits where the band fits, which run side
// by side so that one's steps fill the other's waits. Lane l of a column
// reads the text's slot bits from line position n + l on: one word of them,
// shifted by l in each lane.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "match/batch.h"

#if TOLVAR_WITH_AVX2 && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

namespace batch_detail {

// Every processor with AVX2 counts bits in one instruction too.
#define TOLVAR_AVX2 __attribute__((target("avx2,popcnt")))

namespace {

// Lanes of 32 bits, for bands of up to 32 rows: a limit up to 15.
struct Wide {
    using Lane = std::uint32_t;
    static constexpr int lanes = 8;
    TOLVAR_AVX2 static __m256i set(std::uint32_t v) {
        return _mm256_set1_epi32(static_cast<int>(v));
    }
    TOLVAR_AVX2 static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    TOLVAR_AVX2 static __m256i down(__m256i a) { return _mm256_srli_epi32(a, 1); }
    // Bits [l, l + 32) of `word` in lane l - first, for l from `first` on.
    template <int first> TOLVAR_AVX2 static __m256i spread(std::uint64_t word) {
        const __m256i w = _mm256_set1_epi64x(static_cast<long long>(word));
        const __m256i even =
            _mm256_srlv_epi64(w, _mm256_setr_epi64x(first, first + 2, first + 4, first + 6));
        const __m256i odd =
            _mm256_srlv_epi64(w, _mm256_setr_epi64x(first + 1, first + 3, first + 5, first + 7));
        return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    }
};

// Lanes of 16 bits, twice as many windows a step, for bands of up to 16
// rows: a limit up to 7.
struct Narrow {
    using Lane = std::uint16_t;
    static constexpr int lanes = 16;
    TOLVAR_AVX2 static __m256i set(std::uint32_t v) {
        return _mm256_set1_epi16(static_cast<short>(v));
    }
    TOLVAR_AVX2 static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
    TOLVAR_AVX2 static __m256i down(__m256i a) { return _mm256_srli_epi16(a, 1); }
    // Bits [l, l + 16) of `word` in lane l - first: 16 bits from a shift of
    // at most 15 fit a lane of 32 bits.
    template <int first> TOLVAR_AVX2 static __m256i spread(std::uint64_t word) {
        const __m256i w = _mm256_set1_epi32(static_cast<int>(word >> first));
        const __m256i even = _mm256_srlv_epi32(w, _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
        const __m256i odd = _mm256_srlv_epi32(w, _mm256_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15));
        return _mm256_blend_epi16(even, _mm256_slli_epi32(odd, 16), 0xAA);
    }
};

// A column's differences as the next column's step takes them: moved down a
// bit, with +1 at the top (see batch.cpp). Bit 0 of the column itself is
// gone; the distance needs only the bits above it.
struct Column {
    __m256i vp, vn, taken; // taken: the bottom differences of -1, summed
};

// Myers' step as in batch.cpp, with hp and hn written out where they are
// used, which saves work and shortens the chain from one column to the next:
//   vp' = hn | ~(down | vn | ~(xh | vp)) = hn | (xh | vp) & ~vn & ~down
//   vn' = (vn | ~(xh | vp)) & down = down & ~((xh | vp) & ~vn)
template <class L> TOLVAR_AVX2 inline void step(Column& s, __m256i eq) {
    const __m256i one = L::set(1);
    const __m256i xv = _mm256_or_si256(eq, s.vn);
    // The shifts of hp and hn up and of the new column down cancel but for
    // xv's.
    const __m256i down = L::down(xv);
    const __m256i xh =
        _mm256_or_si256(_mm256_xor_si256(L::add(_mm256_and_si256(eq, s.vp), s.vp), s.vp), eq);
    const __m256i rises = _mm256_andnot_si256(s.vn, _mm256_or_si256(xh, s.vp));
    // The top bit of vp stays set, that of vn clear, as the row coming in
    // at the top is taken to be one above the row under it: down has a 0
    // there.
    const __m256i hn = _mm256_and_si256(s.vp, xh);
    s.vp = _mm256_or_si256(hn, _mm256_andnot_si256(down, rises));
    s.vn = _mm256_andnot_si256(rises, down);
    s.taken = L::add(s.taken, _mm256_and_si256(xv, one));
}

// Makes bits.words known for line positions [from, to), and on as far as
// the bits allow, to - from at most class_words_span - 64; starts over at
// `from` when that lies outside what they can hold or past what they hold,
// so that they are only ever made from bits at `from` or later, which the
// bits hold.
TOLVAR_AVX2 void make_words(ClassBits& bits, int from, int to, const Pattern& p) {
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
        for (int q = bits.words_built; q < upto; q += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bits.words[s] + q),
                                Wide::spread<0>(bits_at(bits, s, bits.words_origin + q)));
    }
    bits.words_built = upto;
}

// The set bits of each lane of 32 bits, from those of its nibbles.
TOLVAR_AVX2 inline __m256i bit_counts(__m256i x) {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1,
                                           2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_shuffle_epi8(table, _mm256_and_si256(x, nibble));
    const __m256i high =
        _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_add_epi8(low, high), _mm256_set1_epi8(1));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// Most vectors side by side: three of 32 bits keep the processor's vector
// units busy while each waits on its own chain from column to column.
template <class L> constexpr int vectors_max = std::is_same_v<L, Wide> ? 3 : 2;

// The columns of `vectors` vectors side by side, lanes of n on.
template <class L, int vectors>
TOLVAR_AVX2 inline void run_columns(ClassBits& bits, int n, int limit, const Pattern& p,
                                    Column* c) {
    const int m = p.length;
    // Apart, so that they stay in registers.
    Column c0 = c[0], c1 = c[vectors > 1 ? 1 : 0], c2 = c[vectors > 2 ? 2 : 0];
    if constexpr (std::is_same_v<L, Wide>) {
        // 8 lanes load their words at once.
        make_words(bits, n - limit, n - limit + m + vectors * L::lanes, p);
        const int at = n - limit - bits.words_origin;
        const std::uint32_t* const* column = bits.column_words;
        for (int j = 0; j < m; ++j) {
            const __m256i* w = reinterpret_cast<const __m256i*>(column[j] + at);
            step<L>(c0, _mm256_loadu_si256(w));
            if constexpr (vectors > 1)
                step<L>(c1, _mm256_loadu_si256(w + 1));
            if constexpr (vectors > 2)
                step<L>(c2, _mm256_loadu_si256(w + 2));
        }
    } else {
        static_assert(vectors <= 2);
        for (int j = 0; j < m; ++j) {
            const std::uint64_t word = bits_at(bits, slot(p.text[j]), n + j - limit);
            step<L>(c0, L::template spread<0>(word));
            if constexpr (vectors == 2)
                step<L>(c1, L::template spread<L::lanes>(word));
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
TOLVAR_AVX2 void run(ClassBits& bits, int line_length, int n, int count, int limit,
                     const Pattern& p, std::uint8_t* distances) {
    using Lane = typename L::Lane;
    constexpr int lanes = L::lanes;
    constexpr int most = vectors_max<L>;
    const int m = p.length;
    // Column 0 moved down a bit: -1 below the diagonal, +1 from it on.
    const std::uint32_t start_vn = (std::uint32_t{1} << limit) - 1;
    Column c[most];
    for (Column& column : c)
        column = {L::set(~start_vn), L::set(start_vn), _mm256_setzero_si256()};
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
            const __m256i below = _mm256_set1_epi32(static_cast<int>(start_vn));
            const __m256i base = _mm256_set1_epi32(limit + m);
            const __m256i over = _mm256_set1_epi32(limit + 1);
            alignas(32) std::int32_t d[most * lanes];
            for (int v = 0; v < vectors; ++v) {
                const __m256i up = bit_counts(_mm256_and_si256(c[v].vp, below));
                const __m256i down = bit_counts(_mm256_and_si256(c[v].vn, below));
                const __m256i sum = _mm256_add_epi32(_mm256_sub_epi32(base, c[v].taken),
                                                     _mm256_sub_epi32(up, down));
                _mm256_store_si256(reinterpret_cast<__m256i*>(d + v * lanes),
                                   _mm256_min_epi32(sum, over));
            }
            for (int l = 0; l < count; ++l)
                distances[l] = static_cast<std::uint8_t>(d[l]);
            return;
        }
    }
    alignas(32) Lane vp[most * lanes], vn[most * lanes], taken[most * lanes];
    for (int v = 0; v < vectors; ++v) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(vp + v * lanes), c[v].vp);
        _mm256_store_si256(reinterpret_cast<__m256i*>(vn + v * lanes), c[v].vn);
        _mm256_store_si256(reinterpret_cast<__m256i*>(taken + v * lanes), c[v].taken);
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

int distances_avx2(ClassBits& bits, int line_length, int n, int count, int limit, const Pattern& p,
                   std::uint8_t* distances) {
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

int distances_avx2(ClassBits& bits, int line_length, int n, int count, int limit, const Pattern& p,
                   std::uint8_t* distances) {
    return distances_portable(bits, line_length, n, count, limit, p, distances);
}

} // namespace batch_detail

#endif
