// The keyboard: the terminal on standard input in non-canonical mode, the
// keys read from it without waiting, and the signal handlers that put its
// modes back when the program stops (the ending signals' handler is
// exit.cpp's).

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <termios.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {

namespace {

struct termios saved_modes;
volatile sig_atomic_t have_terminal = 0; // standard input is a terminal
volatile sig_atomic_t keyboard_on = 0;   // its modes are ours, to be put back

unsigned char pending[64];
int pending_start = 0; // first unread byte; pending_start <= pending_end
int pending_end = 0;

bool in_foreground() {
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Async-signal-safe: the signal handlers call it.
void enter_keyboard_mode() {
    if (!have_terminal || keyboard_on || !in_foreground())
        return;
    if (::tcgetattr(STDIN_FILENO, &saved_modes) != 0)
        return;
    struct termios modes = saved_modes;
    modes.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0)
        keyboard_on = 1;
}

void install(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

void on_stop_signal(int) {
    int saved_errno = errno;
    leave_keyboard_mode();
    install(SIGTSTP, SIG_DFL, 0);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP); // stops here until continued
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    // Where nothing can stop the program (its process group is orphaned)
    // the stop was dropped and no SIGCONT follows: the keyboard goes on.
    enter_keyboard_mode();
    errno = saved_errno;
}

void on_continue_signal(int) {
    int saved_errno = errno;
    enter_keyboard_mode();
    errno = saved_errno;
}

// Number of bytes of the escape sequence at `p` (at most `n` bytes there).
int escape_sequence_length(const unsigned char* p, int n) {
    // An ESC right after ESC is the key pressed twice: presses pile up while
    // the console is slow, and each must still count.
    if (n < 2 || p[1] == 27)
        return 1;
    int i = 2;
    if (p[1] == '[') {
        while (i < n && p[i] >= 0x20 && p[i] <= 0x3F)
            ++i; // parameters and intermediates
        return i < n ? i + 1 : i;
    }
    if (p[1] == 'O')
        return n >= 3 ? 3 : 2;
    return 2; // an Alt combination
}

} // namespace

// Async-signal-safe: the signal handlers call it.
void leave_keyboard_mode() {
    if (keyboard_on)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_modes);
    keyboard_on = 0;
}

void keyboard_open() {
    if (!::isatty(STDIN_FILENO))
        return;
    have_terminal = 1;
    // SIGPIPE too: a reader of standard error that goes away ends the run.
    handle_ending_signals(true);
    install(SIGTSTP, on_stop_signal, SA_RESTART);
    install(SIGCONT, on_continue_signal, SA_RESTART);
    std::atexit(leave_keyboard_mode);
    enter_keyboard_mode();
}

int key_waiting() {
    if (!keyboard_on)
        return 0;
    if (pending_start == pending_end) {
        long got = robust_read(STDIN_FILENO, pending, sizeof pending);
        pending_start = 0;
        pending_end = got > 0 ? static_cast<int>(got) : 0;
    }
    return pending_start < pending_end;
}

int read_key() {
    if (!key_waiting())
        return -1;
    if (pending[pending_start] != 27)
        return pending[pending_start++];
    // A burst of keys comes in reads of the buffer's size: the rest of an
    // escape sequence cut by the end of one read waits in the terminal.
    const int kept = pending_end - pending_start;
    std::memmove(pending, pending + pending_start, static_cast<size_t>(kept));
    pending_start = 0;
    pending_end = kept;
    const long more =
        robust_read(STDIN_FILENO, pending + kept, sizeof pending - static_cast<size_t>(kept));
    if (more > 0)
        pending_end += static_cast<int>(more);
    const unsigned char* p = pending;
    int n = pending_end;
    int length = escape_sequence_length(p, n);
    pending_start += length;
    return length == 1 ? 27 : 256;
}

} // namespace dos
