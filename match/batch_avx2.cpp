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

#define TOLVAR_AVX2 __attribute__((target("avx2")))

namespace {

struct Lanes {
    __m256i vp, vn, taken; // taken: the bottom differences of -1, summed
};

// Bits [l, l + 32) of `word` in lane l.
TOLVAR_AVX2 inline __m256i spread(std::uint64_t word) {
    const __m256i w = _mm256_set1_epi64x(static_cast<long long>(word));
    const __m256i even = _mm256_srlv_epi64(w, _mm256_setr_epi64x(0, 2, 4, 6));
    const __m256i odd = _mm256_srlv_epi64(w, _mm256_setr_epi64x(1, 3, 5, 7));
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

TOLVAR_AVX2 inline void step(Lanes& s, __m256i eq) {
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i vp = _mm256_or_si256(_mm256_srli_epi32(s.vp, 1), top);
    const __m256i vn = _mm256_srli_epi32(s.vn, 1);
    const __m256i xv = _mm256_or_si256(eq, vn);
    const __m256i xh =
        _mm256_or_si256(_mm256_xor_si256(_mm256_add_epi32(_mm256_and_si256(eq, vp), vp), vp), eq);
    // ~(xh | vp) | vn, shifted up with a 1 coming in
    const __m256i hp = _mm256_or_si256(
        _mm256_slli_epi32(_mm256_xor_si256(_mm256_andnot_si256(vn, _mm256_or_si256(xh, vp)), ones),
                          1),
        one);
    const __m256i hn = _mm256_slli_epi32(_mm256_and_si256(vp, xh), 1);
    s.vp = _mm256_or_si256(hn, _mm256_xor_si256(_mm256_or_si256(xv, hp), ones));
    s.vn = _mm256_and_si256(hp, xv);
    s.taken = _mm256_add_epi32(s.taken, _mm256_and_si256(xv, one));
}

} // namespace

TOLVAR_AVX2 void distances_avx2(const ClassBits& bits, int line_length, int n, const Pattern& p,
                                std::uint8_t* distances) {
    static_assert(batch_windows == 16);
    const int m = p.length;
    const int limit = p.error_limit;
    const std::uint32_t start_vn = (std::uint32_t{2} << limit) - 1;
    Lanes low{_mm256_set1_epi32(static_cast<int>(~start_vn)),
              _mm256_set1_epi32(static_cast<int>(start_vn)), _mm256_setzero_si256()};
    Lanes high = low;
    for (int j = 0; j < m; ++j) {
        const std::uint64_t word = bits_at(bits, slot(p.text[j]), n + j - limit);
        step(low, spread(word));
        step(high, spread(word >> 8));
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
        if (length <= 0 || m - length > limit) {
            distances[l] = static_cast<std::uint8_t>(limit + 1);
            continue;
        }
        const int end = length - m + limit;
        const std::uint32_t below = ((std::uint32_t{2} << end) - 1) & ~std::uint32_t{1};
        const int d = limit + m - static_cast<int>(taken[l]) + std::popcount(vp[l] & below) -
                      std::popcount(vn[l] & below);
        distances[l] = static_cast<std::uint8_t>(std::min(d, limit + 1));
    }
}

} // namespace batch_detail

#else

namespace batch_detail {

void distances_avx2(const ClassBits& bits, int line_length, int n, const Pattern& p,
                    std::uint8_t* distances) {
    distances_portable(bits, line_length, n, p, distances);
}

} // namespace batch_detail

#endif
