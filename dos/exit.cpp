// The program's end, through the exit routines, and the clock that times
// the run.

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "dos/dos.h"

namespace dos {

std::uint32_t clock_ticks() {
    static timespec start;
    static bool started = false;
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    if (!started) {
        start = now;
        started = true;
    }
    long long hundredths =
        (now.tv_sec - start.tv_sec) * 100LL + (now.tv_nsec - start.tv_nsec) / 10000000LL;
    return static_cast<std::uint32_t>(hundredths);
}

void add_exit_routine(void (*routine)()) {
    std::atexit(routine);
}

void end_program(int status) {
    std::exit(status);
}

} // namespace dos
