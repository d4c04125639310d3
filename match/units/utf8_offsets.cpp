// Character offsets of UTF-8 text already taken (utf8.h): runs of ASCII a
// word at a time, and stretches of kana and kanji 16 bytes at a time.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "match/units/utf8.h"
#include "match/units/utf8_quiet.h"
#include "match/units/utf8_steps.h"

using namespace utf8_detail;

namespace {

#if defined(__SSE2__)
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
    __m128i starts;
    unsigned start_bits;
    unsigned lead_bits;
    if (!lanes16::quiet_starts_in(Lanes16{}, s, starts, start_bits, lead_bits))
        return {-1, 0, 0};
    return {static_cast<int>(start_bits), Lanes16::count_lanes(starts),
            (lead_bits & 0x4000) != 0   ? 17
            : (lead_bits & 0x8000) != 0 ? 18
                                        : 16};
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
    i = lanes16::count_code_points(Lanes16{}, reinterpret_cast<const unsigned char*>(text), length,
                                   most, points);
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
        if (seen + q.count > index)
            return i + nth_bit(static_cast<unsigned>(q.starts), index - seen);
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
                if (seen + q.count > index)
                    return i + nth_bit(static_cast<unsigned>(q.starts), index - seen);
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
