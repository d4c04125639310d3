// The console: text written to standard error, each print at once on a
// terminal and gathered in one buffer when nobody watches, written then in
// few large writes.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {

namespace {

// Bytes gathered at most before they are written.
constexpr int gather_max = 64 * 1024;

// What is gathered waits at most this long, as far as the checks see it.
constexpr long long due_milliseconds = 100;

// Async-signal-safe: the handler of the ending signals calls it.
void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return; // nowhere left to say anything
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
}

// The gathered output. A signal handler may read it at any point of the code
// below, so a print is copied first and counted after: `committed` only ever
// covers whole prints. While the program itself writes, `writing` is set and
// a handler leaves the writing and the end to it: it alone knows how far a
// write went.
char gathered[gather_max];
bool gathering = false;                       // standard error is no terminal
volatile sig_atomic_t committed = 0;          // bytes of whole prints in gathered, 0..gather_max
volatile sig_atomic_t writing = 0;            // the program is in a write of its own
volatile sig_atomic_t signal_after_write = 0; // an ending signal that came meanwhile, or 0
long long last_write = 0;                     // coarse clock at the last write, milliseconds

// The regular file or pipe standard error is, if it is one: taken once,
// before any file is opened and any thread starts.
bool error_is_file = false;
dev_t error_device = 0;
ino_t error_inode = 0;

long long coarse_milliseconds() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Writes what `gathered` holds, then `size` bytes of `text`; ends the
// program by an ending signal that came meanwhile.
void write_out(const char* text, size_t size) {
    writing = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    write_all(STDERR_FILENO, gathered, static_cast<size_t>(committed));
    write_all(STDERR_FILENO, text, size);
    committed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writing = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    last_write = coarse_milliseconds();
    if (const int signal_number = signal_after_write; signal_number != 0)
        ::raise(signal_number); // its handler has run; the default action ends the program
}

void write_gathered_at_exit() {
    if (committed > 0)
        write_out(nullptr, 0);
}

void put(const char* text, size_t size) {
    if (!gathering) {
        write_all(STDERR_FILENO, text, size);
        return;
    }
    if (size > sizeof gathered) {
        write_out(text, size); // after what waits, in one piece of its own
        return;
    }
    if (static_cast<size_t>(committed) + size > sizeof gathered)
        write_out(nullptr, 0);
    const size_t at = static_cast<size_t>(committed);
    std::memcpy(gathered + at, text, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    committed = static_cast<sig_atomic_t>(at + size);
}

} // namespace

void console_open() {
    // A standard descriptor left closed would be the first file the run
    // opens: /dev/stdin would then name that file, and prints would be
    // written to it. The lowest free descriptor is always the next closed
    // one here, so /dev/null takes exactly the closed places.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    struct stat st;
    if (::fstat(STDERR_FILENO, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        error_is_file = true;
        error_device = st.st_dev;
        error_inode = st.st_ino;
    }
    if (gathering || ::isatty(STDERR_FILENO))
        return;
    gathering = true;
    last_write = coarse_milliseconds();
    std::atexit(write_gathered_at_exit);
    handle_ending_signals(false);
}

bool is_standard_error(const struct stat& st) {
    return error_is_file && st.st_dev == error_device && st.st_ino == error_inode;
}

void flush_console_when_due() {
    if (committed > 0 && coarse_milliseconds() - last_write >= due_milliseconds)
        write_out(nullptr, 0);
}

int milliseconds_to_flush() {
    if (committed == 0)
        return -1;
    const long long waited = coarse_milliseconds() - last_write;
    return static_cast<int>(std::clamp(due_milliseconds - waited, 0LL, due_milliseconds));
}

void flush_console() {
    if (committed > 0)
        write_out(nullptr, 0);
}

bool write_gathered_for_signal(int signal_number) {
    if (writing) {
        signal_after_write = signal_number;
        return true;
    }
    write_all(STDERR_FILENO, gathered, static_cast<size_t>(committed));
    return false;
}

void print(const char* format, ...) {
    char local[2048];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (length < static_cast<int>(sizeof local)) {
        put(local, static_cast<size_t>(length));
    } else {
        // Only an argument typed on the command line is this long; the host
        // bounds each at 128 KiB.
        static char large[160 * 1024];
        length = std::vsnprintf(large, sizeof large, format, again);
        if (length > 0)
            put(large, static_cast<size_t>(std::min<int>(length, sizeof large - 1)));
    }
    va_end(again);
}

void write_console(const char* text, int size) {
    if (size > 0)
        put(text, static_cast<size_t>(size));
}

} // namespace dos
