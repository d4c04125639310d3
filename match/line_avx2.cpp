// copy_shown 32 bytes a step, for processors with AVX2 (see line.h).
#include "match/line.h"
#include "match/vec/vec256.h"

#if TOLVAR_VEC256
TOLVAR_256 void copy_shown_avx2(char* to, const char* line, int size) {
    if (size < 16) {
        copy_shown(to, line, size);
        return;
    }
    // The last step ends at the line's end: it copies some bytes of the one
    // before again, as they were.
    if (size < 32) {
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i space = _mm_set1_epi8(' ');
        for (int i = 0;; i += 16) {
            if (i > size - 16)
                i = size - 16;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                             _mm_blendv_epi8(v, space, _mm_cmpeq_epi8(v, tab)));
            if (i == size - 16)
                return;
        }
    }
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i space = _mm256_set1_epi8(' ');
    for (int i = 0;; i += 32) {
        if (i > size - 32)
            i = size - 32;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                            _mm256_blendv_epi8(v, space, _mm256_cmpeq_epi8(v, tab)));
        if (i == size - 32)
            return;
    }
}
#else
// Not built: the portable form.
void copy_shown_avx2(char* to, const char* line, int size) {
    copy_shown(to, line, size);
}
#endif
