// The batch's kernel for processors with AVX2: the columns of
// distances_portable (batch.cpp) for 16 windows at once, in two vectors of 8
// lanes of 32 bits, which run side by side so that one's steps fill the
// other's waits. Lane l of a column reads the text's slot bits from line
// position n + l on: one word of them, shifted by l in each lane.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "match/batch.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace batch_detail {

// Every processor with AVX2 counts bits in one instruction too.
#define TOLVAR_AVX2 __attribute__((target("avx2,popcnt")))

namespace {

// A column's differences as the next column's step takes them: moved down a
// bit, with +1 at the top (see batch.cpp). Bit 0 of the column itself is
// gone; the distance needs only the bits above it.
struct Lanes {
    __m256i vp, vn, taken; // taken: the bottom differences of -1, summed
};

// Bits [l, l + 32) of `word` in lane l, for l from `first` on (even first).
template <int first> TOLVAR_AVX2 inline __m256i spread(__m256i word) {
    const __m256i even =
        _mm256_srlv_epi64(word, _mm256_setr_epi64x(first, first + 2, first + 4, first + 6));
    const __m256i odd =
        _mm256_srlv_epi64(word, _mm256_setr_epi64x(first + 1, first + 3, first + 5, first + 7));
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

TOLVAR_AVX2 inline void step(Lanes& s, __m256i eq) {
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i xv = _mm256_or_si256(eq, s.vn);
    const __m256i xh = _mm256_or_si256(
        _mm256_xor_si256(_mm256_add_epi32(_mm256_and_si256(eq, s.vp), s.vp), s.vp), eq);
    // vn | ~(xh | vp)
    const __m256i hp = _mm256_xor_si256(_mm256_andnot_si256(s.vn, _mm256_or_si256(xh, s.vp)), ones);
    const __m256i hn = _mm256_and_si256(s.vp, xh);
    // The shifts of hp and hn up and of the new column down cancel but for
    // xv's.
    const __m256i down = _mm256_srli_epi32(xv, 1);
    s.vp = _mm256_or_si256(
        hn, _mm256_xor_si256(_mm256_andnot_si256(top, _mm256_or_si256(down, hp)), ones));
    s.vn = _mm256_and_si256(hp, down);
    s.taken = _mm256_add_epi32(s.taken, _mm256_and_si256(xv, one));
}

} // namespace

TOLVAR_AVX2 void distances_avx2(const ClassBits& bits, int line_length, int n, int count,
                                const Pattern& p, std::uint8_t* distances) {
    static_assert(batch_windows == 16);
    const int m = p.length;
    const int limit = p.error_limit;
    // Column 0 moved down a bit: -1 below the diagonal, +1 from it on.
    const std::uint32_t start_vn = (std::uint32_t{1} << limit) - 1;
    Lanes low{_mm256_set1_epi32(static_cast<int>(~start_vn)),
              _mm256_set1_epi32(static_cast<int>(start_vn)), _mm256_setzero_si256()};
    Lanes high = low;
    if (count <= 8) {
        for (int j = 0; j < m; ++j) {
            const __m256i word = _mm256_set1_epi64x(
                static_cast<long long>(bits_at(bits, slot(p.text[j]), n + j - limit)));
            step(low, spread<0>(word));
        }
    } else {
        for (int j = 0; j < m; ++j) {
            const __m256i word = _mm256_set1_epi64x(
                static_cast<long long>(bits_at(bits, slot(p.text[j]), n + j - limit)));
            step(low, spread<0>(word));
            step(high, spread<8>(word));
        }
    }
    alignas(32) std::uint32_t vp[batch_windows], vn[batch_windows], taken[batch_windows];
    _mm256_store_si256(reinterpret_cast<__m256i*>(vp), low.vp);
    _mm256_store_si256(reinterpret_cast<__m256i*>(vp + 8), high.vp);
    _mm256_store_si256(reinterpret_cast<__m256i*>(vn), low.vn);
    _mm256_store_si256(reinterpret_cast<__m256i*>(vn + 8), high.vn);
    _mm256_store_si256(reinterpret_cast<__m256i*>(taken), low.taken);
    _mm256_store_si256(reinterpret_cast<__m256i*>(taken + 8), high.taken);
    for (int l = 0; l < batch_windows; ++l) {
        const int length = std::min(m, line_length - n - l);
        if (l >= count || length <= 0 || m - length > limit) {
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

} // namespace batch_detail

#else

namespace batch_detail {

void distances_avx2(const ClassBits& bits, int line_length, int n, int count, const Pattern& p,
                    std::uint8_t* distances) {
    distances_portable(bits, line_length, n, count, p, distances);
}

} // namespace batch_detail

#endif
