// The program's end: the exit routines, the handler of the ending signals,
// and the clock that times the run.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {

namespace {

void set_action(int signal_number, void (*action)(int)) {
    struct sigaction plain;
    std::memset(&plain, 0, sizeof plain);
    plain.sa_handler = action;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal_number, &plain, nullptr);
}

void on_ending_signal(int signal_number) {
    const int saved_errno = errno;
    leave_keyboard_mode();
    // A stop while the gathered output waits for its reader stops the program
    // as it is: taking the keyboard back after it would outlive the end.
    set_action(SIGTSTP, SIG_DFL);
    set_action(SIGCONT, SIG_DFL);
    bool left_to_the_program = false;
    if (signal_number != SIGPIPE) {
        // A reader that went away must not end the program by SIGPIPE
        // instead: the write then fails, and the signal at hand ends it.
        set_action(SIGPIPE, SIG_IGN);
        left_to_the_program = write_gathered_for_signal(signal_number);
    }
    // SA_RESETHAND put the default action back; it ends the program once
    // this handler returns and unblocks the signal.
    if (!left_to_the_program)
        ::raise(signal_number);
    errno = saved_errno;
}

} // namespace

void handle_ending_signals(bool pipe_too) {
    static bool installed = false;
    static bool pipe_installed = false;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESETHAND;
    // One ending at a time: a second signal waits while the first writes.
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaddset(&action.sa_mask, signal_number);
    if (!installed) {
        installed = true;
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            struct sigaction previous;
            if (::sigaction(signal_number, &action, &previous) == 0 &&
                previous.sa_handler == SIG_IGN)
                ::sigaction(signal_number, &previous, nullptr);
        }
    }
    if (pipe_too && !pipe_installed) {
        pipe_installed = true;
        ::sigaction(SIGPIPE, &action, nullptr);
    }
}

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
