#include "match/scan/quick_tests.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "match/filter/block.h"
#include "match/filter/filter.h"
#include "match/units/classes.h"
#include "match/units/classes_table.h"
#include "match/units/slots.h"
#include "match/units/utf8.h"

using scan_detail::slot_bits;

namespace {

// Two lower bounds on the class distance of the window at n, kept up to date
// as n moves along the line:
// - a replacement changes two class counts by one, an insertion or deletion
//   one, so the distance is at least half of `difference`, the sum over the
//   slots of |window count - text count|;
// - an edit spoils at most two of the text's pairs of neighbouring
//   characters, so at least (length - 1) - 2 * distance of them are found
//   in the window: `shared` counts them (each pair at most as often as it
//   occurs in the text).
// Windows outside the bounds need no distance at all.
constexpr int ring_size = 128; // > the longest window; holds its slots and pairs
static_assert(ring_size > pattern_text_max);

struct Window {
    unsigned char counts[slot_count];            // window characters per slot
    unsigned char pair_counts[pattern_text_max]; // window pairs per bucket
    int difference;                              // sum of |counts - class_counts|
    int shared;                                  // text pairs found in the window
    ClassMask signature;                         // classes with a count above 0
    unsigned char slots[ring_size];              // slot of line position i at i % ring_size
    unsigned char buckets[ring_size];            // bucket of the pair at i, i + 1
};

inline void add_char(Window& w, int s, const Pattern& p) {
    w.difference += w.counts[s] >= p.class_counts[s] ? 1 : -1;
    ++w.counts[s];
    w.signature |= slot_bits[s];
}

inline void remove_char(Window& w, int s, const Pattern& p) {
    w.difference += w.counts[s] <= p.class_counts[s] ? 1 : -1;
    if (--w.counts[s] == 0)
        w.signature &= ~slot_bits[s];
}

inline void add_pair(Window& w, int b, const Pattern& p) {
    w.shared += w.pair_counts[b] < p.bucket_counts[b];
    ++w.pair_counts[b];
}

inline void remove_pair(Window& w, int b, const Pattern& p) {
    --w.pair_counts[b];
    w.shared -= w.pair_counts[b] < p.bucket_counts[b];
}

// Takes line position i into the window, whose previous last position is i - 1.
inline void take(Window& w, const char* line, int i, bool has_previous, const Pattern& p) {
    const int s = slot(line[i]);
    w.slots[i % ring_size] = static_cast<unsigned char>(s);
    add_char(w, s, p);
    if (has_previous) {
        const int b = p.pair_bucket[w.slots[(i - 1) % ring_size] * slot_count + s];
        w.buckets[(i - 1) % ring_size] = static_cast<unsigned char>(b);
        add_pair(w, b, p);
    }
}

// The window [n, end) becomes [n + 1, min(n + 1 + length, line_length)).
inline void slide(Window& w, const char* line, int n, int end, int line_length, const Pattern& p) {
    remove_char(w, w.slots[n % ring_size], p);
    if (n + 1 < end)
        remove_pair(w, w.buckets[n % ring_size], p);
    if (end < line_length)
        take(w, line, end, end > n + 1, p);
}

// The window [n, end), counted from nothing.
void start(Window& w, const char* line, int n, int end, const Pattern& p) {
    std::memset(w.counts, 0, sizeof w.counts);
    std::memset(w.pair_counts, 0, sizeof w.pair_counts);
    w.difference = p.length;
    w.shared = 0;
    w.signature = 0;
    for (int i = n; i < end; ++i)
        take(w, line, i, i > n, p);
}

// True when the bounds leave room for a distance of at most `distance`.
inline bool may_be_within(const Window& w, int distance, const Pattern& p) {
    return w.difference <= 2 * distance && w.shared >= pairs_needed(p, distance);
}

// Counting a window afresh pays for texts up to this long; past it, the
// counts slide along the line.
constexpr int fresh_length_max = 32;

// The window [n, end), counted afresh, within the bounds for `distance`.
// Without the rings and the signature that sliding needs: for a text of two
// dozen characters this runs for most windows that pass the signature gate.
bool window_within_bounds(const char* line, int n, int end, int distance, const Pattern& p) {
    unsigned char counts[slot_count] = {};
    unsigned char pair_counts[pattern_text_max] = {};
    int difference = p.length;
    int shared = 0;
    int previous = -1;
    for (int i = n; i < end; ++i) {
        const int s = slot(line[i]);
        difference += counts[s] >= p.class_counts[s] ? 1 : -1;
        ++counts[s];
        if (previous >= 0) {
            const int b = p.pair_bucket[previous * slot_count + s];
            shared += pair_counts[b] < p.bucket_counts[b];
            ++pair_counts[b];
        }
        previous = s;
    }
    return difference <= 2 * distance && shared >= pairs_needed(p, distance);
}

} // namespace

namespace scan_detail {

bool any_window_may_match(const char* line, int line_length, const Pattern& p,
                          const BlockPairs& line_pairs) {
    if (pairs_needed(p, p.error_limit) <= 0) {
        // The first test marked nothing: every window is looked at.
        Window w;
        int end = std::min(p.length, line_length);
        start(w, line, 0, end, p);
        for (int n = 0; n < line_length; ++n) {
            if (may_be_within(w, p.error_limit, p))
                return true;
            slide(w, line, n, end, line_length, p);
            end = std::min(n + 1 + p.length, line_length);
        }
        return false;
    }
    const std::uint8_t* marked = line_pairs.close;
    if (p.length <= fresh_length_max) {
        int windows = 0;
        for (int n = 0; n < line_length; ++n)
            windows += marked[n];
        if (windows * p.length <= 2 * line_length) {
            for (int n = 0; n < line_length; ++n)
                if (marked[n] != 0 &&
                    window_within_bounds(line, n, std::min(n + p.length, line_length),
                                         p.error_limit, p))
                    return true;
            return false;
        }
    }
    // The counts slide from one marked window to the next, or start over
    // where the next is further away than half a window.
    Window w;
    int at = -1; // the window the counts are of
    int end = 0;
    for (int n = 0; n < line_length; ++n) {
        if (marked[n] == 0)
            continue;
        if (at < 0 || n - at > p.length / 2) {
            end = std::min(n + p.length, line_length);
            // Where nearly every window is near, the first settles the
            // line at a third of what starting the counts costs.
            if (at < 0 && window_within_bounds(line, n, end, p.error_limit, p))
                return true;
            start(w, line, n, end, p);
            at = n;
        }
        for (; at < n; ++at) {
            slide(w, line, at, end, line_length, p);
            end = std::min(at + 1 + p.length, line_length);
        }
        if (may_be_within(w, p.error_limit, p))
            return true;
    }
    return false;
}

bool any_stretch_near(const char* line, int length, const Pattern& p) {
    const int m = p.length;
    if (m == 0)
        return true;
    const std::uint64_t top = std::uint64_t{1} << (m - 1);
    std::uint64_t plus = m == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m) - 1;
    std::uint64_t minus = 0;
    int score = m;
    for (int i = 0; i < length; ++i) {
        const std::uint64_t equal = p.near_masks[slot(line[i])];
        const std::uint64_t vertical = equal | minus;
        const std::uint64_t across = (((equal & plus) + plus) ^ plus) | equal;
        std::uint64_t up = minus | ~(across | plus);
        std::uint64_t down = plus & across;
        score += (up & top) != 0;
        score -= (down & top) != 0;
        if (score <= p.error_limit)
            return true;
        // A stretch may start anywhere: nothing comes in at the bottom.
        up <<= 1;
        down <<= 1;
        plus = down | ~(vertical | up);
        minus = up & vertical;
    }
    return false;
}

} // namespace scan_detail

void scan_detail::prepare_quick_tests(Pattern& pattern) {
    std::memset(pattern.class_counts, 0, sizeof pattern.class_counts);
    std::memset(pattern.pair_bucket, 0, sizeof pattern.pair_bucket);
    std::memset(pattern.bucket_counts, 0, sizeof pattern.bucket_counts);
    int buckets = 0;
    pattern.text_slot_count = 0;
    for (int i = 0; i < pattern.length; ++i) {
        const int s = slot(pattern.text[i]);
        if (pattern.class_counts[s] == 0)
            pattern.text_slots[pattern.text_slot_count++] = static_cast<unsigned char>(s);
        ++pattern.class_counts[s];
        if (i == 0)
            continue;
        unsigned char& b = pattern.pair_bucket[slot(pattern.text[i - 1]) * slot_count + s];
        if (b == 0)
            b = static_cast<unsigned char>(++buckets);
        ++pattern.bucket_counts[b];
    }
    for (unsigned pair = 0; pair < 65536; ++pair)
        pattern.pair_hits[pair] =
            pattern.pair_bucket[slot_table[pair & 0xFF] * slot_count + slot_table[pair >> 8]] != 0;
    std::memset(pattern.near_masks, 0, sizeof pattern.near_masks);
    for (int i = 0; i < std::min(pattern.length, near_length_max); ++i)
        pattern.near_masks[slot(pattern.text[i])] |= std::uint64_t{1} << i;
}
