#include "match/scan/scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "match/filter/block.h"
#include "match/scan/quick_tests.h"
#include "match/scan/repeats.h"
#include "match/units/classes.h"
#include "match/units/slots.h"
#include "match/units/utf8.h"

using namespace scan_detail;

namespace {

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
    int c = signature_difference(signature, pattern.signature);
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
    return scan_windows_within(line, line_length, {0, line_length}, pattern, scratch);
}

int scan_windows_within(const char* line, int line_length, LineReach reach, const Pattern& pattern,
                        ScanScratch& scratch) {
    BlockPairs& line_pairs = scratch.line_pairs;
    // Most lines hold no window that could be accepted; the bounds tell them
    // apart without any signature gate or distance, and the least distance
    // to the text of the stretches within reach settles most of the rest: an
    // accepted window is such a stretch.
    start_block(line_pairs);
    if (!block_may_match(line_pairs, line, line_length, 0, line_length, pattern) ||
        (pattern.length <= near_length_max &&
         !any_stretch_near(line + reach.from, reach.to - reach.from, pattern)) ||
        !any_window_may_match(line, line_length, pattern, line_pairs))
        return -1;
    return settle(line, line_length, pattern, scratch);
}
