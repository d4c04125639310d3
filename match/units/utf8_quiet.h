// What the UTF-8 readers of utf8_offsets.cpp, utf8_line_index.cpp and
// utf8_line_index_avx2.cpp share: the tests of a vector of bytes for code
// points that are never combining marks, and for valid UTF-8
// (utf8_quiet_body.h), here of 16 bytes.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "match/units/utf8.h"
#include "match/units/utf8_steps.h"

namespace utf8_detail {

// True where a code point of three bytes lead, second, third (lead E2 to
// EF) may be a combining mark, by tests few enough for vectors; true for
// every lead outside E2 to EF.
constexpr bool may_be_mark(unsigned lead, unsigned second, unsigned third) {
    switch (lead) {
    case 0xE2: // marks for symbols, U+20D0 on; Coptic and Cyrillic ones
        return second == 0x83 || (second >= 0xB3 && second <= 0xB7);
    case 0xE3: // the ideographic tone marks and the kana voicing marks
        return (second == 0x80 && third >= 0xAA && third <= 0xAF) ||
               (second == 0x82 && (third == 0x99 || third == 0x9A));
    case 0xEA: // below the hangul syllables
        return second < 0xB0;
    case 0xEF: // Hebrew presentation forms, variation selectors, half marks
        return second == 0xAC || second == 0xB8;
    default:
        return lead < 0xE2 || lead > 0xEF;
    }
}

constexpr bool marks_all_flagged() {
    for (std::uint32_t code = 0x2000; code < units_bmp_size; ++code)
        if (table_entry(code) == units_mark &&
            !may_be_mark(0xE0 | code >> 12, 0x80 | (code >> 6 & 0x3F), 0x80 | (code & 0x3F)))
            return false;
    return true;
}
static_assert(marks_all_flagged(), "may_be_mark passes a combining mark");

#if defined(__SSE2__)
// Set bits of a 16-bit mask, without a popcount instruction, which the
// build may lack.
inline int bits_of(unsigned v) {
    v = v - (v >> 1 & 0x5555u);
    v = (v & 0x3333u) + (v >> 2 & 0x3333u);
    v = (v + (v >> 4)) & 0x0F0Fu;
    return static_cast<int>((v + (v >> 8)) & 0x1Fu);
}

// The operations of utf8_quiet_body.h on 16 bytes, in SSE2, which every
// x86-64 processor has.
struct Lanes16 {
    using V = __m128i;
    static constexpr int width = 16;
    static constexpr unsigned all = 0xFFFFu; // a bit for each lane

    static V load(const unsigned char* s) { return _mm_loadu_si128(reinterpret_cast<const V*>(s)); }
    // c in every lane.
    static V splat(int c) { return _mm_set1_epi8(static_cast<char>(c)); }
    // Lanes of v equal to c, from first to last, and below 0x80.
    static V equal(V v, int c) { return _mm_cmpeq_epi8(v, splat(c)); }
    static V within(V v, int first, int last) {
        return _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, splat(first)), splat(last - first)),
                              _mm_setzero_si128());
    }
    static V ascii(V v) { return _mm_cmpgt_epi8(v, splat(-1)); }
    // Lanes in both, in either, and in v but not in x.
    static V both(V x, V y) { return _mm_and_si128(x, y); }
    static V either(V x, V y) { return _mm_or_si128(x, y); }
    static V but_not(V x, V v) { return _mm_andnot_si128(x, v); }
    // Lanes of continuation bytes, 0x80 to 0xBF, below -64 as signed.
    static V continuation_lanes(V v) { return _mm_cmplt_epi8(v, splat(-64)); }
    // The top bit of each lane, lane 0 the lowest.
    static unsigned bits(V v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
    // The lanes set in m, and the bits set in b, without a popcount
    // instruction, which the build may lack.
    static int count_lanes(V m) {
        const V sums = _mm_sad_epu8(_mm_and_si128(m, splat(1)), _mm_setzero_si128());
        return _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
    static int count_bits(unsigned b) { return bits_of(b); }
};

namespace lanes16 {
using Lanes = Lanes16;
#define TOLVAR_QUIET_OP
#include "match/units/utf8_quiet_body.h"
#undef TOLVAR_QUIET_OP
} // namespace lanes16

#endif

// Leads of two bytes whose code points, U+0080 to U+02FF and U+0380 to
// U+047F, are never combining marks: accented Latin, Greek, Cyrillic.
constexpr bool is_quiet_lead_of_two(unsigned lead) {
    return (lead >= 0xC2 && lead <= 0xCB) || (lead >= 0xCE && lead <= 0xD1);
}

constexpr bool quiet_twos_hold_no_mark() {
    for (std::uint32_t code = 0x80; code < 0x800; ++code)
        if (is_quiet_lead_of_two(0xC0 | code >> 6) && table_entry(code) == units_mark)
            return false;
    return true;
}
static_assert(quiet_twos_hold_no_mark(), "a quiet lead of two bytes starts a combining mark");

// Whether the code point that starts with byte `lead` is of a script whose
// characters may hold marks after them, as Thai or Devanagari: the vector
// steps, which read its bytes for marks, would fail there.
constexpr bool lead_of_marked_script(unsigned lead) {
    return lead >= 0x80 && !is_quiet_lead_of_two(lead) && (lead < 0xE2 || lead > 0xEF);
}

// The place of the k-th set bit of `bits` (k below their count).
inline int nth_bit(std::uint32_t bits, int k) {
    for (; k > 0; --k)
        bits &= bits - 1;
    return __builtin_ctz(bits);
}

// utf8_text_index when the bytes before `i` are ASCII or passed
// quiet_valid_block (of 16 bytes, or of 32 in the AVX2 form) and those at i
// did not; `before` the characters that start before i, and `index` the
// offset's when it is before i. The rest is read code point by code point
// from the last one that starts before i, which is a character: ASCII, or
// in bytes that held no mark.
int index_on(const char* text, int length, int offset, int i, int before, int index);

} // namespace utf8_detail
