// The scan's pass over repeats (see look_back): what it keeps of the last
// windows of a line, and where it passes over windows together.
#pragma once

namespace scan_detail {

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
Pass look_back(const char* line, int line_length, int m, int gates, int n, int end, int c,
               int found, int* last, Recent& recent);

} // namespace scan_detail
