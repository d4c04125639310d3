// The closing line of a run, printed by the exit routine.
#include <cstdio>

#include "dos/dos.h"
#include "run/run.h"

namespace {

// The backspaces over the widest field and the rest of the line.
constexpr int tail_max = 80;
char summary_text[shown_name_max + tail_max];

} // namespace

void print_run_summary() {
    const std::int64_t kilobytes = run.totals.char_total / 1024;
    const std::uint32_t elapsed = dos::clock_ticks() - run.start_ticks; // wraps as the clock does
    const double seconds = elapsed * 0.01;
    const double speed = seconds != 0 ? static_cast<double>(kilobytes) / seconds : 0;
    char* out = put_backspaces(summary_text);
    const int tail = std::snprintf(out, tail_max, "%lld match%s, %.1lf kO/s\n",
                                   static_cast<long long>(run.totals.match_count),
                                   run.totals.match_count > 1 ? "es" : "", speed);
    if (tail > 0 && tail < tail_max)
        dos::write_console(summary_text, static_cast<int>(out - summary_text) + tail);
    switch_directory(run.saved_directory); // nothing to say if it fails
}
