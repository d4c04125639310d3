// find_text 32 positions a step, for processors with AVX2 (see exact.cpp).
#include <cstring>

#include "match/exact.h"
#include "match/vec/vec256.h"

#if TOLVAR_VEC256
namespace {

TOLVAR_256_OP inline __m256i load32(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

} // namespace

TOLVAR_256 int find_text_avx2(const char* text, int size, const Pattern& pattern) {
    const int length = pattern.exact_length;
    // The texts of one byte, none and those longer than the line as the
    // 16-byte form takes them.
    if (length < 2 || length > size)
        return find_text(text, size, pattern);
    const char* p = pattern.exact;
    const int last = size - length; // the last position where the text can start
    // As in the 16-byte form: the first two and the last two bytes, at 32
    // positions a step; only those that fit are compared in full.
    const __m256i first_byte = _mm256_set1_epi8(p[0]);
    const __m256i second_byte = _mm256_set1_epi8(p[1]);
    const __m256i before_last_byte = _mm256_set1_epi8(p[length - 2]);
    const __m256i last_byte = _mm256_set1_epi8(p[length - 1]);
    // The positions [i, i + 32), as bits, where the four bytes fit.
    const auto fits_at = [&](int i) TOLVAR_256 {
        const char* at_i = text + i;
        const __m256i both_first =
            _mm256_and_si256(_mm256_cmpeq_epi8(load32(at_i), first_byte),
                             _mm256_cmpeq_epi8(load32(at_i + 1), second_byte));
        const __m256i both_last =
            _mm256_and_si256(_mm256_cmpeq_epi8(load32(at_i + length - 2), before_last_byte),
                             _mm256_cmpeq_epi8(load32(at_i + length - 1), last_byte));
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(both_first, both_last)));
    };
    // A line shorter than a step, as the 16-byte form takes it.
    if (last < 31)
        return find_text(text, size, pattern);
    // The last step ends at the last position; it may look again at some
    // positions of the one before, where the text was not.
    for (int i = 0;; i += 32) {
        if (i > last - 31)
            i = last - 31;
        for (unsigned bits = fits_at(i); bits != 0; bits &= bits - 1) {
            const int at = i + __builtin_ctz(bits);
            if (std::memcmp(text + at + 1, p + 1, static_cast<size_t>(length - 2)) == 0)
                return at;
        }
        if (i == last - 31)
            return -1;
    }
}
#else
// Not built: the 16-byte form.
int find_text_avx2(const char* text, int size, const Pattern& pattern) {
    return find_text(text, size, pattern);
}
#endif
