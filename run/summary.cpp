// The closing line of a run, printed by the exit routine.
#include "dos/dos.h"
#include "run/run.h"

void print_run_summary() {
    const std::int64_t kilobytes = run.totals.char_total / 1024;
    const std::uint32_t elapsed = dos::clock_ticks() - run.start_ticks; // wraps as the clock does
    const double seconds = elapsed * 0.01;
    const double speed = seconds != 0 ? static_cast<double>(kilobytes) / seconds : 0;
    dos::print("%.*s%lld match%s, %.1lf kO/s\n", run.field_width, backspaces.data(),
               static_cast<long long>(run.totals.match_count),
               run.totals.match_count > 1 ? "es" : "", speed);
    switch_directory(run.saved_directory); // nothing to say if it fails
}
