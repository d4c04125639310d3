// utf8_text_index and utf8_offset 32 bytes a step, for processors with AVX2:
// the tests of utf8_quiet.h on twice the bytes, the rest as in
// utf8_line_index.cpp and utf8_offsets.cpp.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "match/units/utf8.h"
#include "match/units/utf8_quiet.h"
#include "match/vec/vec256.h"

#if TOLVAR_VEC256
namespace {

using Lanes = __m256i;

TOLVAR_256_OP inline Lanes load_at(const unsigned char* s) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}

// The bytes the tests compare with, each in every lane of a vector in
// memory; a range as its first byte and its width less one.
struct alignas(32) Splat {
    unsigned char lanes[32];
};
struct Range {
    Splat first;
    Splat span;
};
struct Splats {
    Splat e2, e3, ea, ed, ef, x80, x82, x83, xac, xb8, c0;
    Range b3_b7, aa_af, x99_9a, x80_af, a0_bf, c2_cb, ce_d1, e2_ef, c2_df, e1_ef;
    // The check of the form alone (form_errors): the errors each nibble of
    // a byte and of the one before it allows, the low nibble's mask, and
    // what takes a lead of three and of four bytes to 0x80 on.
    Splat first_high, first_low, second_high, x0f, x60, x70;
};
constexpr Splat every(unsigned c) {
    Splat s = {};
    for (unsigned char& lane : s.lanes)
        lane = static_cast<unsigned char>(c);
    return s;
}
constexpr Range range(unsigned first, unsigned last) {
    return {every(first), every(last - first)};
}
// The errors of a pair of bytes, each a bit: a lead without its
// continuation, a continuation without its lead, the overlong forms of two,
// three and four bytes, a surrogate, a code point above U+10FFFF (two
// bits: after F4 from 0x90 on, after F5 and above from 0x80 on), and two
// continuations, which is an error only where no lead of three or four
// bytes claims the second.
constexpr unsigned too_short = 1 << 0, too_long = 1 << 1, overlong_3 = 1 << 2, too_large = 1 << 3,
                   surrogate = 1 << 4, overlong_2 = 1 << 5, too_large_1000 = 1 << 6,
                   overlong_4 = 1 << 6, two_conts = 1 << 7;
constexpr unsigned carry_all = too_short | too_long | two_conts;
constexpr unsigned large_all = carry_all | too_large | too_large_1000;
constexpr Splat table(std::initializer_list<unsigned> sixteen) {
    Splat t = {};
    int n = 0;
    for (const unsigned e : sixteen)
        t.lanes[n] = t.lanes[n + 16] = static_cast<unsigned char>(e), ++n;
    return t;
}
constexpr Splat first_high_table = table(
    {too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long, two_conts,
     two_conts, two_conts, two_conts, too_short | overlong_2, too_short,
     too_short | overlong_3 | surrogate, too_short | too_large | too_large_1000 | overlong_4});
constexpr Splat first_low_table =
    table({carry_all | overlong_3 | overlong_2 | overlong_4, carry_all | overlong_2, carry_all,
           carry_all, carry_all | too_large, large_all, large_all, large_all, large_all, large_all,
           large_all, large_all, large_all, large_all | surrogate, large_all, large_all});
constexpr unsigned after_lead = too_long | overlong_2 | two_conts;
constexpr Splat second_high_table =
    table({too_short, too_short, too_short, too_short, too_short, too_short, too_short, too_short,
           after_lead | overlong_3 | too_large_1000 | overlong_4,
           after_lead | overlong_3 | too_large, after_lead | surrogate | too_large,
           after_lead | surrogate | too_large, too_short, too_short, too_short, too_short});

constexpr Splats splats_made = {
    every(0xE2),        every(0xE3),       every(0xEA),       every(0xED),       every(0xEF),
    every(0x80),        every(0x82),       every(0x83),       every(0xAC),       every(0xB8),
    every(0xC0),        range(0xB3, 0xB7), range(0xAA, 0xAF), range(0x99, 0x9A), range(0x80, 0xAF),
    range(0xA0, 0xBF),  range(0xC2, 0xCB), range(0xCE, 0xD1), range(0xE2, 0xEF), range(0xC2, 0xDF),
    range(0xE1, 0xEF),  first_high_table,  first_low_table,   second_high_table, every(0x0F),
    every(0xE0 - 0x80), every(0xF0 - 0x80)};

TOLVAR_256_OP inline Lanes lanes_of(const Splat& s) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(s.lanes));
}

// splats_made, read where it lies: seen through, the compiler makes each
// byte's vector again at each use, three instructions each, as it has too
// few registers to keep them all, rather than read it from memory in the
// instruction that uses it.
inline const Splats& splats() {
    const Splats* k = &splats_made;
    __asm__("" : "+r"(k));
    return *k;
}

// Lanes of v equal to c, and in the range r.
TOLVAR_256_OP inline Lanes equal(Lanes v, const Splat& c) {
    return _mm256_cmpeq_epi8(v, lanes_of(c));
}
TOLVAR_256_OP inline Lanes within(Lanes v, const Range& r) {
    const Lanes off = _mm256_sub_epi8(v, lanes_of(r.first));
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(off, lanes_of(r.span)), _mm256_setzero_si256());
}

TOLVAR_256_OP inline std::uint32_t bits(Lanes v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

// Lanes in either, and in both.
TOLVAR_256_OP inline Lanes o(Lanes x, Lanes y) {
    return _mm256_or_si256(x, y);
}
TOLVAR_256_OP inline Lanes a(Lanes x, Lanes y) {
    return _mm256_and_si256(x, y);
}

// mark_leads of utf8_quiet.h: the leads of three bytes that may_be_mark
// flags.
TOLVAR_256_OP inline Lanes mark_leads32(const Splats& k, Lanes b, Lanes second, Lanes third) {
    const Lanes e2 = a(equal(b, k.e2), o(equal(second, k.x83), within(second, k.b3_b7)));
    const Lanes e3 = a(equal(b, k.e3), o(a(equal(second, k.x80), within(third, k.aa_af)),
                                         a(equal(second, k.x82), within(third, k.x99_9a))));
    const Lanes ea = a(equal(b, k.ea), within(second, k.x80_af));
    const Lanes ef = a(equal(b, k.ef), o(equal(second, k.xac), equal(second, k.xb8)));
    return o(o(e2, e3), o(ea, ef));
}

// quiet_valid_block of utf8_quiet.h on the 32 bytes at s (34 readable).
template <bool marks>
TOLVAR_256_OP inline bool quiet_valid_block32(const Splats& k, const unsigned char* s,
                                              std::uint32_t& carry, std::uint32_t& starts,
                                              std::uint32_t& leads) {
    const Lanes b = load_at(s);
    const Lanes second = load_at(s + 1);
    Lanes not_quiet = a(equal(b, k.ed), within(second, k.a0_bf)); // surrogates
    Lanes twos_in;
    Lanes threes_in;
    if constexpr (marks) {
        not_quiet = o(mark_leads32(k, b, second, load_at(s + 2)), not_quiet);
        twos_in = o(within(b, k.c2_cb), within(b, k.ce_d1));
        threes_in = within(b, k.e2_ef);
    } else {
        twos_in = within(b, k.c2_df);
        threes_in = within(b, k.e1_ef);
    }
    const std::uint32_t threes = bits(_mm256_andnot_si256(not_quiet, threes_in));
    const std::uint32_t twos = bits(twos_in);
    const std::uint32_t ascii = ~bits(b);
    const std::uint32_t conts = bits(equal(a(b, lanes_of(k.c0)), k.x80));
    const std::uint64_t claimed =
        std::uint64_t{twos | threes} << 1 | std::uint64_t{threes} << 2 | carry;
    if ((ascii | twos | threes | conts) != 0xFFFFFFFFu ||
        static_cast<std::uint32_t>(claimed) != conts)
        return false;
    carry = static_cast<std::uint32_t>(claimed >> 32);
    starts = ascii | twos | threes;
    leads = twos | threes;
    return true;
}

// The errors of the form of the 32 bytes at s, which s[-3] to s[-1] come
// before: lanes not 0 where a byte does not continue what the bytes before
// it began as UTF-8 does (valid, shortest forms, no surrogates, at most
// U+10FFFF), each as a pair with the byte before it, where a lead of three
// or four bytes claims a second continuation.
TOLVAR_256_OP inline Lanes form_errors(const Splats& k, const unsigned char* s) {
    const Lanes input = load_at(s);
    const Lanes prev1 = load_at(s - 1);
    const Lanes low = lanes_of(k.x0f);
    const auto look = [&](const Splat& t, Lanes nibbles)
                          TOLVAR_256 { return _mm256_shuffle_epi8(lanes_of(t), nibbles); };
    const Lanes pairs = a(a(look(k.first_high, a(_mm256_srli_epi16(prev1, 4), low)),
                            look(k.first_low, a(prev1, low))),
                          look(k.second_high, a(_mm256_srli_epi16(input, 4), low)));
    const Lanes third = _mm256_subs_epu8(load_at(s - 2), lanes_of(k.x60));
    const Lanes fourth = _mm256_subs_epu8(load_at(s - 3), lanes_of(k.x70));
    return _mm256_xor_si256(a(o(third, fourth), lanes_of(k.x80)), pairs);
}

// The character starts among the 32 bytes at s (34 readable) of a text
// already taken, as bits, where each code point that starts there is ASCII
// or of three bytes that may_be_mark clears; else false.
TOLVAR_256_OP inline bool quiet_starts32(const Splats& k, const unsigned char* s,
                                         std::uint32_t& starts) {
    const Lanes b = load_at(s);
    const Lanes marks = mark_leads32(k, b, load_at(s + 1), load_at(s + 2));
    const std::uint32_t leads = bits(_mm256_andnot_si256(marks, within(b, k.e2_ef)));
    const std::uint32_t conts = bits(equal(a(b, lanes_of(k.c0)), k.x80));
    starts = leads | ~bits(b);
    return (starts | conts) == 0xFFFFFFFFu;
}

// ascii_prefix (utf8.h) 32 bytes a step.
TOLVAR_256_OP inline int ascii_prefix32(const unsigned char* s, int length) {
    int i = 0;
    for (; i + 32 <= length; i += 32)
        if (const std::uint32_t high = bits(load_at(s + i)); high != 0)
            return i + __builtin_ctz(high);
    if (i == length)
        return length;
    if (length < 32)
        return ascii_prefix(reinterpret_cast<const char*>(s), length);
    // The rest, as the last lanes of the 32 that end the line.
    const std::uint32_t high = bits(load_at(s + length - 32)) >> (32 - (length - i));
    return high != 0 ? i + __builtin_ctz(high) : length;
}

// The bytes that are not continuations (0x80 to 0xBF, below -64 as signed)
// among the 32 at s, as bits.
TOLVAR_256_OP inline std::uint32_t points_at(const unsigned char* s) {
    return ~bits(_mm256_cmpgt_epi8(_mm256_set1_epi8(-64), load_at(s)));
}

// code_points_at_most of utf8_offsets.cpp, 32 bytes a step.
TOLVAR_256_OP inline bool code_points_at_most32(const unsigned char* s, int length, int most) {
    if (length <= most)
        return true;
    int points = 0;
    int i = 0;
    for (; i + 32 <= length && points <= most; i += 32)
        points += __builtin_popcount(points_at(s + i));
    if (i < length && points <= most) {
        if (length >= 32) {
            // The rest, as the last lanes of the 32 that end the text.
            const std::uint32_t rest = ~std::uint32_t{0} << (32 - (length - i));
            points += __builtin_popcount(points_at(s + length - 32) & rest);
        } else {
            for (; i < length; ++i)
                points += is_continuation(s[i]) ? 0 : 1;
        }
    }
    return points <= most;
}

// The offset of the k-th set bit of `bits` (k below their count).
inline int nth_bit(std::uint32_t bits, int k) {
    for (; k > 0; --k)
        bits &= bits - 1;
    return __builtin_ctz(bits);
}

} // namespace

TOLVAR_256 int utf8_text_index_avx2(const char* text, int length, int offset) {
    using namespace utf8_detail;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // The bytes that hold the offset are read for marks: where its code
    // point is of a script with marks, as Thai or Devanagari, they fail.
    if (const unsigned c = s[offset];
        c >= 0x80 && !is_quiet_lead_of_two(c) && (c < 0xE2 || c > 0xEF))
        return index_on(text, length, offset, 0, 0, 0);
    const int ascii = ascii_prefix32(s, length);
    if (ascii == length)
        return -1;
    const Splats& k = splats();
    std::uint32_t carry = 0;
    std::uint32_t wide = 0;
    int before = ascii; // character starts before the 32 bytes at i
    int index = offset;
    // The last bytes are read from a copy with zeros after them, which are
    // ASCII: a code point cut at the end leaves claimed bytes unmet.
    // Where the line has 32 bytes, they are its last 32, copied whole to
    // end where its rest ends in the copy; the room before the copy takes
    // the bytes of that copy before the rest.
    unsigned char room[32 + 64];
    unsigned char* const tail = room + 32;
    int i = ascii;
    // Up to the offset the characters are counted, which needs their marks.
    for (; i < length && i <= offset; i += 32) {
        const unsigned char* at = s + i;
        if (i + 34 > length) {
            const int rest = length - i; // at most 33
            std::memset(tail, 0, 64);
            if (length >= 32) {
                std::memcpy(tail + rest - 32, s + length - 32, 32);
                tail[0] = s[i];
            } else {
                std::memcpy(tail, s + i, static_cast<size_t>(rest));
            }
            at = tail;
        }
        std::uint32_t starts;
        std::uint32_t leads;
        if (!quiet_valid_block32<true>(k, at, carry, starts, leads))
            return index_on(text, length, offset, i, before, index);
        wide |= leads;
        if (offset < i + 32)
            index = before +
                    __builtin_popcountll(starts & ((std::uint64_t{2} << (offset - i)) - 1)) - 1;
        else
            before += __builtin_popcount(starts);
    }
    if (i >= length)
        return wide != 0 && carry == 0 ? index : -1;
    // After it only the bytes' form matters, which every byte is checked
    // for with the bytes before it: those of the last 32 counted too. A
    // line with a byte that is not ASCII and of a valid form holds a
    // character of two bytes or more.
    Lanes errors = _mm256_setzero_si256();
    for (; i < length; i += 32) {
        if (i >= 3 && i + 32 <= length) {
            errors = o(errors, form_errors(k, s + i));
            continue;
        }
        // Near the line's start or at its end: a copy of the 32 bytes, or
        // of the rest with zeros after it, and of the three before them.
        const int rest = length - i;
        std::memset(tail, 0, 32);
        if (rest >= 32)
            std::memcpy(tail, s + i, 32);
        else if (length >= 32)
            std::memcpy(tail + rest - 32, s + length - 32, 32);
        else
            std::memcpy(tail, s + i, static_cast<size_t>(rest));
        for (int back = 1; back <= 3; ++back)
            tail[-back] = back <= i ? s[i - back] : 0;
        errors = o(errors, form_errors(k, tail));
    }
    // A code point cut at the line's end: zeros follow it in a copy, but no
    // copy is made where the line ends a step.
    const bool cut = s[length - 1] >= 0xC0 || (length >= 2 && s[length - 2] >= 0xE0) ||
                     (length >= 3 && s[length - 3] >= 0xF0);
    return _mm256_testz_si256(errors, errors) != 0 && !cut ? index : -1;
}

TOLVAR_256 int utf8_offset_avx2(const char* text, int length, int index) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    if (index == 0)
        return 0;
    if (code_points_at_most32(s, length, index))
        return length;
    const Splats& k = splats();
    int i = 0;
    int seen = 0;
    // 32 bytes a step while no mark may be among them; then on from the
    // last code point that starts before the 32 that failed, which is a
    // character, in the 16-byte form.
    for (std::uint32_t starts; i + 34 <= length && quiet_starts32(k, s + i, starts); i += 32) {
        const int count = __builtin_popcount(starts);
        if (seen + count > index)
            return i + nth_bit(starts, index - seen);
        seen += count;
    }
    if (i == 0)
        return utf8_offset(text, length, index);
    do
        --i;
    while (is_continuation(s[i]));
    return i + utf8_offset(text + i, length - i, index - (seen - 1));
}
#else
// Not built: the 16-byte forms.
int utf8_text_index_avx2(const char* text, int length, int offset) {
    return utf8_text_index(text, length, offset);
}
int utf8_offset_avx2(const char* text, int length, int index) {
    return utf8_offset(text, length, index);
}
#endif
