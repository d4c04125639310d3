// utf8_text_index and utf8_offset 32 bytes a step, for processors with AVX2:
// the tests of utf8_quiet_body.h on twice the bytes, the rest as in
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
// memory, with the check of the form alone (form_errors): the errors each
// nibble of a byte and of the one before it allows.
struct alignas(32) Splat {
    unsigned char lanes[32];
};
struct Splats {
    Splat every[256]; // every[c]: c in each lane
    Splat first_high, first_low, second_high;
};
constexpr Splat every(unsigned c) {
    Splat s = {};
    for (unsigned char& lane : s.lanes)
        lane = static_cast<unsigned char>(c);
    return s;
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

constexpr Splats make_splats() {
    Splats k = {};
    for (unsigned c = 0; c < 256; ++c)
        k.every[c] = every(c);
    k.first_high = first_high_table;
    k.first_low = first_low_table;
    k.second_high = second_high_table;
    return k;
}
constexpr Splats splats_made = make_splats();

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

// The operations of utf8_quiet_body.h on 32 bytes, each byte's vector read
// from `k` where it lies.
struct Lanes32 {
    using V = __m256i;
    static constexpr int width = 32;
    static constexpr unsigned all = 0xFFFFFFFFu; // a bit for each lane
    const Splats& k;

    TOLVAR_256_OP static V load(const unsigned char* s) { return load_at(s); }
    // c in every lane.
    TOLVAR_256_OP V splat(int c) const { return lanes_of(k.every[c]); }
    // Lanes of v equal to c, from first to last, and below 0x80.
    TOLVAR_256_OP V equal(V v, int c) const { return _mm256_cmpeq_epi8(v, splat(c)); }
    TOLVAR_256_OP V within(V v, int first, int last) const {
        return _mm256_cmpeq_epi8(
            _mm256_subs_epu8(_mm256_sub_epi8(v, splat(first)), splat(last - first)),
            _mm256_setzero_si256());
    }
    TOLVAR_256_OP V ascii(V v) const { return _mm256_cmpgt_epi8(v, splat(0xFF)); }
    // Lanes in both, in either, and in v but not in x.
    TOLVAR_256_OP static V both(V x, V y) { return _mm256_and_si256(x, y); }
    TOLVAR_256_OP static V either(V x, V y) { return _mm256_or_si256(x, y); }
    TOLVAR_256_OP static V but_not(V x, V v) { return _mm256_andnot_si256(x, v); }
    // Lanes of continuation bytes, 0x80 to 0xBF, below -64 as signed.
    TOLVAR_256_OP V continuation_lanes(V v) const { return _mm256_cmpgt_epi8(splat(0xC0), v); }
    // The lanes set in m, and the bits set in b.
    TOLVAR_256_OP static int count_lanes(V m) { return __builtin_popcount(bits(m)); }
    TOLVAR_256_OP static int count_bits(unsigned b) { return __builtin_popcount(b); }
    // The top bit of each lane, lane 0 the lowest.
    TOLVAR_256_OP static unsigned bits(V v) {
        return static_cast<unsigned>(_mm256_movemask_epi8(v));
    }
};

namespace lanes32 {
using Lanes = Lanes32;
#define TOLVAR_QUIET_OP TOLVAR_256_OP
#include "match/units/utf8_quiet_body.h"
#undef TOLVAR_QUIET_OP
} // namespace lanes32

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

// The errors of the form of the 32 bytes at s, which s[-3] to s[-1] come
// before: lanes not 0 where a byte does not continue what the bytes before
// it began as UTF-8 does (valid, shortest forms, no surrogates, at most
// U+10FFFF), each as a pair with the byte before it, where a lead of three
// or four bytes claims a second continuation.
TOLVAR_256_OP inline Lanes form_errors(const Splats& k, const unsigned char* s) {
    const Lanes input = load_at(s);
    const Lanes prev1 = load_at(s - 1);
    const Lanes low = lanes_of(k.every[0x0F]);
    const auto look = [&](const Splat& t, Lanes nibbles)
                          TOLVAR_256 { return _mm256_shuffle_epi8(lanes_of(t), nibbles); };
    const Lanes pairs = a(a(look(k.first_high, a(_mm256_srli_epi16(prev1, 4), low)),
                            look(k.first_low, a(prev1, low))),
                          look(k.second_high, a(_mm256_srli_epi16(input, 4), low)));
    // What takes a lead of three and of four bytes to 0x80 on.
    const Lanes third = _mm256_subs_epu8(load_at(s - 2), lanes_of(k.every[0xE0 - 0x80]));
    const Lanes fourth = _mm256_subs_epu8(load_at(s - 3), lanes_of(k.every[0xF0 - 0x80]));
    return _mm256_xor_si256(a(o(third, fourth), lanes_of(k.every[0x80])), pairs);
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

} // namespace

TOLVAR_256 int utf8_text_index_avx2(const char* text, int length, int offset) {
    using namespace utf8_detail;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // The bytes that hold the offset are read for marks: where its code
    // point is of a script with marks, as Thai or Devanagari, they fail.
    if (lead_of_marked_script(s[offset]))
        return index_on(text, length, offset, 0, 0, 0);
    const int ascii = ascii_prefix32(s, length);
    if (ascii == length)
        return -1;
    const Splats& k = splats();
    const Lanes32 lanes{k};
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
        if (!lanes32::quiet_valid_block<true>(lanes, at, carry, starts, leads))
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
    const Lanes32 lanes{splats()};
    // As in utf8_offset: a text of at most `index` code points has no
    // character `index`.
    if (length <= index)
        return length;
    int points = 0;
    // What a step leaves, where the line is shorter than one.
    if (int j = lanes32::count_code_points(lanes, s, length, index, points); points <= index)
        for (; j < length; ++j)
            points += is_continuation(s[j]) ? 0 : 1;
    if (points <= index)
        return length;
    int i = 0;
    int seen = 0;
    // 32 bytes a step while no mark may be among them; then on from the
    // last code point that starts before the 32 that failed, which is a
    // character, in the 16-byte form.
    __m256i starts_in;
    unsigned leads;
    for (unsigned starts;
         i + 34 <= length && lanes32::quiet_starts_in(lanes, s + i, starts_in, starts, leads);
         i += 32) {
        const int count = __builtin_popcount(starts);
        if (seen + count > index)
            return i + utf8_detail::nth_bit(starts, index - seen);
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
