#include "match/scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "match/block.h"
#include "match/classes.h"
#include "match/classes_table.h"
#include "match/filter.h"
#include "match/slots.h"
#include "match/utf8.h"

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

// The class bit of each slot; none for the slot of bytes without a class.
constexpr std::array<ClassMask, slot_count> make_slot_bits() {
    std::array<ClassMask, slot_count> bits{};
    for (int s = 0; s < classless_slot; ++s)
        bits[s] = ClassMask{1} << s;
    return bits;
}

constexpr std::array<ClassMask, slot_count> slot_bits = make_slot_bits();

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

// The second test, with both bounds. After the first test, only the windows
// it marked (enough of the text's pairs, repeats not capped) can pass; where
// those are few, each is counted afresh, else the counts slide along the
// whole line.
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

// Longest text whose whole-line distance fits one word.
constexpr int near_length_max = 64;

// True when some stretch of line[0, length) is within error_limit class
// edits of the text (pattern.length <= near_length_max): the least distance
// over all stretches ending at each position, by Myers' bit-vector
// algorithm, one word for the whole text. Every window the scan accepts is
// such a stretch.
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

} // namespace

void prepare_pattern(Pattern& pattern) {
    std::memcpy(pattern.exact, pattern.text, static_cast<size_t>(pattern.length) + 1);
    pattern.exact_length = pattern.length;
    start_unit_map(pattern.units);
    char units[pattern_bytes_max];
    int n = learn_units(pattern.text, pattern.length, pattern_text_max, pattern.units, units);
    if (n < 0)
        n = cp437_units(pattern.text, pattern.length, units);
    if (n >= 0) {
        std::memcpy(pattern.text, units, static_cast<size_t>(n));
        pattern.text[n] = '\0';
        pattern.length = n;
    }
    pattern.signature = signature(pattern.text);
    pattern.signature_gate = bit_count(pattern.signature) / 4 + 1;
    pattern.error_limit = pattern.length / 6 + 1;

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
    prepare_filter(pattern);
    std::memset(pattern.near_masks, 0, sizeof pattern.near_masks);
    for (int i = 0; i < std::min(pattern.length, near_length_max); ++i)
        pattern.near_masks[slot(pattern.text[i])] |= std::uint64_t{1} << i;
}

namespace {

// Where a stretch of a line repeats with a short period, its windows are
// those of the period before them over and over; once a whole period has
// gone through the gates without moving them, every later window of the
// stretch goes through as the one a period before it did, and the scan
// passes over them together. The scan looks for such a stretch now and
// then, less often along a line where it finds none.
constexpr int period_max = 8;
constexpr int period_look = 64; // windows before the first look, and after a pass

// A look pays only where this many windows at least come after it.
constexpr int period_worth = 64;

// The windows the scan went through one by one just before a look.
struct Recent {
    int c[period_max];      // signature difference of window w, at w % period_max
    int gates[period_max];  // both gates as window w met them
    bool taken[period_max]; // window w was accepted: known from the window after it on
    int look;               // the window of the next look, or never
    int gap;                // windows from that look to the one after
};

constexpr int never = 1 << 30;

// Sets the next look at window `at`, or never where too few windows of the
// line come after it.
inline void look_at(Recent& recent, int at, int line_length, int m) {
    recent.look = at + period_worth <= line_length - m ? at : never;
}

constexpr int gates_of(int signature_gate, int distance_gate) {
    return signature_gate << 8 | distance_gate;
}

// The least period p <= period_max for which the whole window at n, of
// length m, is the window at n - p, which met the gates as they are now;
// 0 when none is. Windows n - period_max to n - 1 are in `recent`.
int repeat_period(const char* line, int n, int m, int gates, const Recent& recent) {
    for (int p = 1; p <= period_max && recent.gates[(n - p) % period_max] == gates; ++p)
        if (line[n - p] == line[n] && line[n + m - 1 - p] == line[n + m - 1] &&
            std::memcmp(line + n - p, line + n, static_cast<size_t>(m)) == 0)
            return p;
    return 0;
}

// Where a look passes over windows: the last of them, and what the scan
// would have made of end, c and found there.
struct Pass {
    int final; // -1 when the look passes over none
    int end;
    int c;
    int found;
};

// For the window at n, one of the last period_max before a look, with
// `end`, `c` and `found` as the scan has them: keeps what the look needs of
// it; at the look, passes over the windows of a stretch that repeats, as
// the scan would have gone through them, and sets `last` for the final one.
// Out of line, and nothing of the scan's loop held in memory for it: the
// loop runs it now and then only.
[[gnu::noinline]] Pass look_back(const char* line, int line_length, int m, int gates, int n,
                                 int end, int c, int found, int* last, Recent& recent) {
    if (n > recent.look - period_max)
        recent.taken[(n - 1) % period_max] = found == n - 1;
    if (n == recent.look) {
        const int p = end == n + m ? repeat_period(line, n, m, gates, recent) : 0;
        if (p != 0) {
            // Windows n to the last whole one of the stretch, each the same
            // as the one p before it.
            int stretch_end = end;
            while (stretch_end < line_length && line[stretch_end] == line[stretch_end - p])
                ++stretch_end;
            const int final = stretch_end - m;
            const auto before = [&](int window) { return n - p + (window - n) % p; };
            for (int window = final; window > final - p && window >= n; --window)
                if (recent.taken[before(window) % period_max]) {
                    found = window;
                    break;
                }
            for (int i = final; i < stretch_end; ++i)
                last[slot(line[i])] = i;
            recent.gap = period_look;
            look_at(recent, final + 1 + recent.gap, line_length, m);
            return {final, stretch_end, recent.c[before(final) % period_max], found};
        }
        recent.gap *= 2;
        look_at(recent, n + recent.gap, line_length, m);
    }
    recent.c[n % period_max] = c;
    recent.gates[n % period_max] = gates;
    return {-1, end, c, found};
}

// The gates of the scan over one line that passed the quick tests: the
// signature slides along the line, and the distances come from batches of
// consecutive windows, exact up to the distance gate the batch starts at and
// so up to any gate after it, as the gate only goes down. A window outside
// the last batch needs one unless its length or its pairs already put it
// above the distance gate; a window inside needs nothing more. So the gates
// move exactly as the plain scan moves them.
int settle(const char* line, int line_length, const Pattern& pattern, ScanScratch& scratch) {
    int signature_gate = pattern.signature_gate;
    int distance_gate = pattern.error_limit;
    int found = -1;
    const int m = pattern.length;
    const int span = m - 1;
    const std::uint8_t* t = scratch.line_pairs.totals;
    // The first test counted the line's pairs only where its bound says something.
    const bool pairs_counted = pairs_needed(pattern, pattern.error_limit) > 0;
    start_class_bits(scratch.class_bits);
    std::uint8_t distances[batch_windows];
    int batch = 0;     // distances[i] is of the window at batch + i
    int batch_end = 0; // for i < batch_end - batch
    // The signature difference, kept as the window slides: a class comes
    // into the signature or leaves it only with its first or last character,
    // and then moves the difference by one, down for a class of the text.
    // Whether it does is read off the last position of each slot so far,
    // which the loop only ever stores, so that no step waits on the one
    // before it, as counts kept in memory would make it.
    signed char arrives[slot_count];
    for (int s = 0; s < classless_slot; ++s)
        arrives[s] = static_cast<signed char>(pattern.class_counts[s] != 0 ? -1 : 1);
    for (int s = classless_slot; s < slot_count; ++s)
        arrives[s] = 0; // no class, no bit
    int last[slot_count];
    for (int& at : last)
        at = -1 - pattern_text_max; // before any window
    ClassMask signature = 0;
    int end = std::min(m, line_length);
    Recent recent;
    recent.gap = period_look;
    look_at(recent, period_look, line_length, m);
    int look_from = recent.look - period_max; // the first window look_back keeps
    for (int i = 0; i < end; ++i) {
        const int s = slot(line[i]);
        last[s] = i;
        signature |= slot_bits[s];
    }
    const ClassMask apart = signature ^ pattern.signature; // signature_difference, inline
    int c = bit_count_table[apart & 0xFF] + bit_count_table[(apart >> 8) & 0xFF] +
            bit_count_table[(apart >> 16) & 0xFF] + bit_count_table[apart >> 24];
    // In to the window at n: false when it and every later one are cut too
    // short to pass.
    const auto slide_to = [&](int n) {
        if (n > 0) {
            // Out goes n - 1, the last of its slot in the window unless the
            // slot comes again before `end`.
            const int out = slot(line[n - 1]);
            if (last[out] == n - 1)
                c -= arrives[out];
            if (end < line_length) {
                const int in = slot(line[end]);
                if (last[in] < n)
                    c += arrives[in];
                last[in] = end;
            }
            end = std::min(n + m, line_length);
        }
        // A window cut short by the line's end needs its missing characters:
        // once that is more than the gate, no later window can pass.
        return m - (end - n) <= distance_gate;
    };
    // The window at n through the gates.
    const auto go_through = [&](int n) {
        if (line[n] == ' ')
            return;
        if (c > signature_gate)
            return;
        // Lowered before the distance is known: a window that passes here
        // narrows the gate even when its distance then fails.
        signature_gate = c;
        if (n >= batch_end) {
            const int needed = pairs_needed(pattern, distance_gate);
            if (pairs_counted && needed > 0 &&
                static_cast<std::uint8_t>(t[std::min(n + span, line_length - 1)] - t[n]) < needed)
                return;
            // Past the last window the length check lets through, none is asked for.
            const int count = std::min(batch_windows, line_length - m + distance_gate - n + 1);
            batch = n;
            batch_end = n + window_distances(scratch.class_bits, line, line_length, n, count,
                                             distance_gate, pattern, distances);
        }
        const int d = distances[n - batch];
        if (d > distance_gate)
            return;
        distance_gate = d;
        found = n;
    };
    int n = 0;
    for (;;) {
        // The windows up to those look_back keeps, in a loop that knows
        // nothing of it; then one of those.
        for (const int stop = std::min(look_from, line_length); n < stop; ++n) {
            if (!slide_to(n))
                return found;
            go_through(n);
        }
        if (n >= line_length || !slide_to(n))
            return found;
        const Pass pass = look_back(line, line_length, m, gates_of(signature_gate, distance_gate),
                                    n, end, c, found, last, recent);
        look_from = recent.look - period_max;
        if (pass.final >= 0) {
            n = pass.final;
            end = pass.end;
            c = pass.c;
            found = pass.found;
        } else {
            go_through(n);
        }
        ++n;
    }
}

} // namespace

int scan_windows(const char* line, int line_length, const Pattern& pattern, ScanScratch& scratch) {
    BlockPairs& line_pairs = scratch.line_pairs;
    // Most lines hold no window that could be accepted; the bounds tell them
    // apart without any signature gate or distance, and the line's least
    // distance to the text settles most of the rest.
    start_block(line_pairs);
    if (!block_may_match(line_pairs, line, line_length, 0, line_length, pattern) ||
        (pattern.length <= near_length_max && !any_stretch_near(line, line_length, pattern)) ||
        !any_window_may_match(line, line_length, pattern, line_pairs))
        return -1;
    return settle(line, line_length, pattern, scratch);
}
