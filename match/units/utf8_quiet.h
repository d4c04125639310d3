// What the UTF-8 readers of utf8_offsets.cpp, utf8_line_index.cpp and
// utf8_line_index_avx2.cpp share: the tests of 16 bytes at a time for code
// points that are never combining marks, and for valid UTF-8.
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
// Lanes of v equal to c.
inline __m128i bytes_equal(__m128i v, int c) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)));
}

// Lanes of v from first to last.
inline __m128i bytes_in(__m128i v, int first, int last) {
    const __m128i off = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(first)));
    return _mm_cmpeq_epi8(_mm_subs_epu8(off, _mm_set1_epi8(static_cast<char>(last - first))),
                          _mm_setzero_si128());
}

// Lanes of leads of three bytes (lead b, then second and third) that
// may_be_mark flags.
inline __m128i mark_leads(__m128i b, __m128i second, __m128i third) {
    const auto eq = bytes_equal;
    const auto in = bytes_in;
    const __m128i e2 =
        _mm_and_si128(eq(b, 0xE2), _mm_or_si128(eq(second, 0x83), in(second, 0xB3, 0xB7)));
    const __m128i e3 = _mm_and_si128(
        eq(b, 0xE3), _mm_or_si128(_mm_and_si128(eq(second, 0x80), in(third, 0xAA, 0xAF)),
                                  _mm_and_si128(eq(second, 0x82), in(third, 0x99, 0x9A))));
    const __m128i ea = _mm_and_si128(eq(b, 0xEA), in(second, 0x80, 0xAF));
    const __m128i ef = _mm_and_si128(eq(b, 0xEF), _mm_or_si128(eq(second, 0xAC), eq(second, 0xB8)));
    return _mm_or_si128(_mm_or_si128(e2, e3), _mm_or_si128(ea, ef));
}

// Set bits of a 16-bit mask, without a popcount instruction, which the
// build may lack.
inline int bits_of(unsigned v) {
    v = v - (v >> 1 & 0x5555u);
    v = (v & 0x3333u) + (v >> 2 & 0x3333u);
    v = (v + (v >> 4)) & 0x0F0Fu;
    return static_cast<int>((v + (v >> 8)) & 0x1Fu);
}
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

#if defined(__SSE2__)
// The 16 bytes at s (18 readable) as bits: code point starts and the
// continuations that the leads before them (`carry`, from the last 16)
// claim. True, with `carry` for the next 16, when every byte is ASCII, a
// lead of two bytes (C2 to DF), a lead of three (E1 to EF, ED only below
// its surrogates) or a continuation one of those claims: then the bytes
// are valid UTF-8 as far as they go. With `marks`, also only when no lead
// may start a combining mark (may_be_mark, is_quiet_lead_of_two): then each
// start begins a character. Else false, which says nothing of the text.
template <bool marks>
inline bool quiet_valid_block(const unsigned char* s, unsigned& carry, unsigned& starts,
                              unsigned& leads) {
    const auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)); };
    const auto eq = bytes_equal;
    const auto in = bytes_in;
    const __m128i b = at(0), second = at(1);
    __m128i not_quiet = _mm_and_si128(eq(b, 0xED), in(second, 0xA0, 0xBF)); // surrogates
    __m128i twos_in;
    __m128i threes_in;
    if constexpr (marks) {
        not_quiet = _mm_or_si128(mark_leads(b, second, at(2)), not_quiet);
        twos_in = _mm_or_si128(in(b, 0xC2, 0xCB), in(b, 0xCE, 0xD1));
        threes_in = in(b, 0xE2, 0xEF);
    } else {
        twos_in = in(b, 0xC2, 0xDF);
        threes_in = in(b, 0xE1, 0xEF);
    }
    const unsigned threes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(not_quiet, threes_in)));
    const unsigned twos = static_cast<unsigned>(_mm_movemask_epi8(twos_in));
    const unsigned ascii = static_cast<unsigned>(_mm_movemask_epi8(b)) ^ 0xFFFFu;
    const unsigned conts = static_cast<unsigned>(
        _mm_movemask_epi8(eq(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xC0))), 0x80)));
    const unsigned claimed = (twos | threes) << 1 | threes << 2 | carry;
    if ((ascii | twos | threes | conts) != 0xFFFFu || (claimed & 0xFFFFu) != conts)
        return false;
    carry = claimed >> 16;
    starts = ascii | twos | threes;
    leads = twos | threes;
    return true;
}

#endif

// utf8_text_index when the bytes before `i` are ASCII or passed
// quiet_valid_block (of 16 bytes, or of 32 in the AVX2 form) and those at i
// did not; `before` the characters that start before i, and `index` the
// offset's when it is before i. The rest is read code point by code point
// from the last one that starts before i, which is a character: ASCII, or
// in bytes that held no mark.
int index_on(const char* text, int length, int offset, int i, int before, int index);

} // namespace utf8_detail
