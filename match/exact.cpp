#include "match/exact.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int find_text(const char* text, int size, const Pattern& pattern) {
    const int length = pattern.exact_length;
    if (length == 0)
        return 0;
    if (length > size)
        return -1;
    const char* p = pattern.exact;
    if (length == 1) {
        const void* hit = std::memchr(text, p[0], static_cast<size_t>(size));
        return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - text);
    }
    const int last = size - length; // the last position where the text can start
    int i = 0;
#if defined(__SSE2__)
    // Positions where the first two and the last two bytes fit, 16 at a
    // time; only those are compared in full. Two bytes each end, not one:
    // in a text of few letters, such as 0 and 1, one byte each end lets a
    // quarter of all positions through.
    const __m128i first_byte = _mm_set1_epi8(p[0]);
    const __m128i second_byte = _mm_set1_epi8(p[1]);
    const __m128i before_last_byte = _mm_set1_epi8(p[length - 2]);
    const __m128i last_byte = _mm_set1_epi8(p[length - 1]);
    for (; i + 15 <= last; i += 16) {
        const char* at_i = text + i;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_i));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_i + 1));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_i + length - 2));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at_i + length - 1));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(a, first_byte), _mm_cmpeq_epi8(a1, second_byte)),
            _mm_and_si128(_mm_cmpeq_epi8(b1, before_last_byte), _mm_cmpeq_epi8(b, last_byte)))));
        while (bits != 0) {
            const int at = i + __builtin_ctz(bits);
            if (std::memcmp(text + at + 1, p + 1, static_cast<size_t>(length - 2)) == 0)
                return at;
            bits &= bits - 1;
        }
    }
#endif
    for (; i <= last; ++i)
        if (text[i] == p[0] &&
            std::memcmp(text + i + 1, p + 1, static_cast<size_t>(length - 1)) == 0)
            return i;
    return -1;
}
