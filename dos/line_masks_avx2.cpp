// The masks of line_masks.h, 32 bytes a compare.
#include "dos/line_masks.h"

#if TOLVAR_WITH_AVX2 && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

namespace dos {

__attribute__((target("avx2"))) void load_ahead_avx2(PlainLines& lines, int count) {
    const __m256i line_feed = _mm256_set1_epi8('\n');
    const __m256i highest = _mm256_set1_epi8(26);
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i space = _mm256_set1_epi8(' ');
    const __m256i four = _mm256_set1_epi8(4);
    const __m256i carriage_return = _mm256_set1_epi8('\r');
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ctrl_z = _mm256_set1_epi8(26);
    const auto mask = [](__m256i v) __attribute__((target("avx2"))) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(v)));
    };
    for (int j = 0; j < count; ++j) {
        const int at = lines.window + 64 * j;
        const char* p = lines.data + at;
        LineMasks masks{};
        // The stops by compares too: a look at each byte of at most 26, as
        // chunk_masks takes, is a branch that the tabs of a text keep missing.
        std::uint64_t returns = 0, stops = 0;
        for (int shift = 0; shift < 64; shift += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + shift));
            const __m256i control = _mm256_sub_epi8(v, tab); // 0 to 4 for 9 to 13
            masks.feeds |= mask(_mm256_cmpeq_epi8(v, line_feed)) << shift;
            masks.low |= mask(_mm256_cmpeq_epi8(_mm256_min_epu8(v, highest), v)) << shift;
            masks.blanks |=
                mask(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(control, four), control),
                                     _mm256_cmpeq_epi8(v, space)))
                << shift;
            returns |= mask(_mm256_cmpeq_epi8(v, carriage_return)) << shift;
            stops |= mask(_mm256_or_si256(_mm256_cmpeq_epi8(v, zero), _mm256_cmpeq_epi8(v, ctrl_z)))
                     << shift;
        }
        lines.ahead[j] =
            chunk_masks_of(masks, returns, stops, at + 64 < lines.size && p[64] == '\n');
    }
}

bool has_avx2() {
    __builtin_cpu_init(); // may run before the run-time library's own constructors
    return __builtin_cpu_supports("avx2");
}

} // namespace dos

#else

namespace dos {

void load_ahead_avx2(PlainLines&, int) {}

bool has_avx2() {
    return false;
}

} // namespace dos

#endif
