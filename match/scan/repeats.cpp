#include "match/scan/repeats.h"

#include <cstring>

#include "match/units/slots.h"

namespace scan_detail {

namespace {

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

} // namespace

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

} // namespace scan_detail
