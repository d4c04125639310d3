// Character offsets of UTF-8 text already taken (utf8.h): runs of ASCII a
// word at a time, and stretches of kana and kanji 16 bytes at a time.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "match/units/utf8.h"
#include "match/units/utf8_steps.h"

using namespace utf8_detail;

namespace {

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

// The character starts among the 16 bytes at s, as bits, and their count,
// where each code point that starts there is ASCII or of three bytes that
// may_be_mark clears, and `step` the bytes to the end of the last; else
// starts is -1. s is in a text already taken, which s[17] is still in;
// `step` holds only where s starts a code point.
struct QuietStarts {
    int starts;
    int count;
    int step;
};
inline QuietStarts quiet_starts(const unsigned char* s) {
    const auto at = [&](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k)); };
    const auto eq = bytes_equal;
    const __m128i b = at(0);
    const __m128i marks = mark_leads(b, at(1), at(2));
    const __m128i leads = _mm_andnot_si128(marks, bytes_in(b, 0xE2, 0xEF));
    const __m128i starts = _mm_or_si128(leads, _mm_cmpgt_epi8(b, _mm_set1_epi8(-1)));
    const int conts =
        _mm_movemask_epi8(eq(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xC0))), 0x80));
    const int start_bits = _mm_movemask_epi8(starts);
    if ((start_bits | conts) != 0xFFFF)
        return {-1, 0, 0};
    // Counted without a popcount instruction, which the build may lack.
    const __m128i sums = _mm_sad_epu8(_mm_and_si128(starts, _mm_set1_epi8(1)), _mm_setzero_si128());
    const int count = _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    const int lead_bits = _mm_movemask_epi8(leads);
    return {start_bits, count,
            (lead_bits & 0x4000) != 0   ? 17
            : (lead_bits & 0x8000) != 0 ? 18
                                        : 16};
}
#endif

#if defined(__SSE2__)
// Set bits of a 16-bit mask, without a popcount instruction, which the
// build may lack.
inline int bits_of(unsigned v) {
    v = v - (v >> 1 & 0x5555u);
    v = (v & 0x3333u) + (v >> 2 & 0x3333u);
    v = (v + (v >> 4)) & 0x0F0Fu;
    return static_cast<int>((v + (v >> 8)) & 0x1Fu);
}
#endif

// Whether text[0, length) holds at most `most` code points: its bytes but
// the continuation ones, counted 16 or 8 at a time, up to the first past
// `most`. A character is a code point and the marks after it, so a text of
// that few code points has no character `most`.
bool code_points_at_most(const char* text, int length, int most) {
    if (length <= most)
        return true;
    constexpr std::uint64_t tops = 0x8080808080808080u;
    int points = 0;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= length && points <= most; i += 16) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        // Continuation bytes, 0x80 to 0xBF, are those below -64 as signed.
        const __m128i ones = _mm_and_si128(_mm_cmplt_epi8(b, _mm_set1_epi8(-64)), _mm_set1_epi8(1));
        const __m128i sums = _mm_sad_epu8(ones, _mm_setzero_si128());
        points += 16 - (_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
    // The rest, fewer than 16 bytes, as the last lanes of the 16 that end
    // the text.
    if (i < length && length >= 16 && points <= most) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 16));
        const unsigned continuations =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(b, _mm_set1_epi8(-64))));
        const unsigned rest = 0xFFFFu << (16 - (length - i)) & 0xFFFFu;
        points += length - i - bits_of(continuations & rest);
        i = length;
    }
#endif
    for (; i + 8 <= length && points <= most; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, text + i, sizeof w);
        // A continuation byte has its top bit set and the next one clear.
        const std::uint64_t leads = ~(w & ~(w << 1)) & tops;
        points += static_cast<int>(((leads >> 7) * 0x0101010101010101u) >> 56);
    }
    for (; i < length && points <= most; ++i)
        points += is_continuation(static_cast<unsigned char>(text[i])) ? 0 : 1;
    return points <= most;
}

} // namespace

int utf8_offset(const char* text, int length, int index) {
    // The first code point starts character 0, even a mark; most lines
    // shown are reported near their start, and their excerpt starts there.
    if (index == 0)
        return 0;
    // Most lines shown are shorter than their excerpt: no need to find
    // where each of its characters starts.
    if (code_points_at_most(text, length, index))
        return length;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int i = 0;
    int seen = 0;
#if defined(__SSE2__)
    // 16 bytes a step, ASCII, kana and kanji alike, while no mark may be
    // among them; then on from the last code point that starts before the
    // 16 that failed, which is a character.
    for (QuietStarts q; i + 18 <= length && (q = quiet_starts(s + i)).starts >= 0; i += 16) {
        if (seen + q.count > index) {
            auto left = static_cast<unsigned>(q.starts);
            for (int k = index - seen; k > 0; --k)
                left &= left - 1;
            return i + __builtin_ctz(left);
        }
        seen += q.count;
    }
    if (i > 0) {
        do
            --i;
        while (is_continuation(s[i]));
        --seen;
    }
#endif
    [[maybe_unused]] int next_try = 0; // where 16 bytes at a time are tried next
    for (; i < length;) {
        // ASCII, a character a byte, a run at a time up to the one wanted.
        if (s[i] < 0x80) {
            const int run = std::min(ascii_run(text + i, length - i), index - seen);
            if (run > 0) {
                i += run, seen += run;
                continue;
            }
        }
#if defined(__SSE2__)
        // From a lead of three bytes on, kana, kanji and ASCII 16 bytes at a
        // time where no mark may be among them; for 64 bytes after 16 that
        // fail, code point by code point.
        if (s[i] >= 0xE2 && i >= next_try && i + 18 <= length) {
            if (const QuietStarts q = quiet_starts(s + i); q.starts >= 0) {
                if (seen + q.count > index) {
                    auto left = static_cast<unsigned>(q.starts);
                    for (int k = index - seen; k > 0; --k)
                        left &= left - 1;
                    return i + __builtin_ctz(left);
                }
                i += q.step, seen += q.count;
                continue;
            }
            next_try = i + 64;
        }
#endif
        // The first code point starts character 0, even a mark.
        if ((i == 0 || starts_character(s + i)) && seen++ == index)
            return i;
        i += valid_size(s[i]);
    }
    return length;
}

int utf8_index(const char* text, int offset) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    int index = -1;
    [[maybe_unused]] int next_try = 0;
    for (int i = 0; i <= offset;) {
        if (s[i] < 0x80) {
            const int run = ascii_run(text + i, offset + 1 - i);
            i += run, index += run;
            continue;
        }
#if defined(__SSE2__)
        if (s[i] >= 0xE2 && i >= next_try && i + 18 <= offset + 1) {
            if (const QuietStarts q = quiet_starts(s + i); q.starts >= 0) {
                i += q.step, index += q.count;
                continue;
            }
            next_try = i + 64;
        }
#endif
        if (i == 0 || starts_character(s + i))
            ++index;
        i += valid_size(s[i]);
    }
    return index < 0 ? 0 : index;
}

namespace {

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

} // namespace

#if defined(__SSE2__)
namespace {

// utf8_text_index when the bytes before `i` are ASCII or passed
// quiet_valid_block and the 16 at i did not; `before` the characters that
// start before i, and `index` the offset's when it is before i. The rest is
// read code point by code point from the last one that starts before i,
// which is a character: ASCII, or in 16 bytes that held no mark.
int index_on(const char* text, int length, int offset, int i, int before, int index) {
    if (i == 0)
        return is_utf8_text(text, length) ? utf8_index(text, offset) : -1;
    int j = i - 1;
    while (is_continuation(static_cast<unsigned char>(text[j])))
        --j;
    // The bytes from j on hold one that is not ASCII: the lead at j, whose
    // continuations did not all follow, or one in the 16 that failed.
    if (!is_utf8_text(text + j, length - j))
        return -1;
    return offset < i ? index : before - 1 + utf8_index(text + j, offset - j);
}

} // namespace
#endif

int utf8_text_index(const char* text, int length, int offset) {
#if defined(__SSE2__)
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // The 16 bytes that hold the offset are read for marks: where its code
    // point is of a script with marks, as Thai or Devanagari, they fail.
    if (const unsigned c = s[offset];
        c >= 0x80 && !is_quiet_lead_of_two(c) && (c < 0xE2 || c > 0xEF))
        return index_on(text, length, offset, 0, 0, 0);
    // The ASCII before the first other byte is a character a byte; a line
    // of ASCII alone is not a UTF-8 line.
    const int ascii = ascii_prefix(text, length);
    if (ascii == length)
        return -1;
    unsigned carry = 0;
    unsigned wide = 0;
    int before = ascii; // character starts before the 16 bytes at i
    int index = offset;
    // The last bytes are read from a copy with zeros after them, which are
    // ASCII: a code point cut at the end leaves claimed bytes unmet.
    unsigned char tail[32];
    for (int i = ascii; i < length; i += 16) {
        const unsigned char* at = s + i;
        if (i + 18 > length) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, s + i, static_cast<size_t>(length - i));
            at = tail;
        }
        unsigned starts;
        unsigned leads;
        // Up to the offset the characters are counted, which needs their
        // marks; after it only the bytes' form matters.
        const bool counted = i <= offset;
        if (!(counted ? quiet_valid_block<true>(at, carry, starts, leads)
                      : quiet_valid_block<false>(at, carry, starts, leads)))
            return index_on(text, length, offset, i, before, index);
        wide |= leads;
        if (counted) {
            if (offset < i + 16)
                index = before + bits_of(starts & ((2u << (offset - i)) - 1)) - 1;
            else
                before += bits_of(starts);
        }
    }
    return wide != 0 && carry == 0 ? index : -1;
#else
    return is_utf8_text(text, length) ? utf8_index(text, offset) : -1;
#endif
}
