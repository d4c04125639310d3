// What the services of dos/ share and nothing outside dos/ sees: the system
// calls that each of them makes through one wrapper, and the host form of a
// DOS path.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {

// Room for a DOS path built from a full path and an entry name, and for its
// host form; the walk's own limits are far below it.
constexpr int host_path_max = 4096;

// The descriptor of `path` opened relative to the directory `folder`
// (AT_FDCWD: the current one), or -1 on an error other than an interruption.
inline int robust_openat(int folder, const char* path, int flags) {
    int fd;
    do {
        fd = ::openat(folder, path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Bytes read, 0 at the end, -1 on an error other than an interruption.
inline long robust_read(int fd, void* buffer, size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

inline long robust_pread(int fd, void* buffer, size_t size, std::int64_t offset) {
    ssize_t got;
    do {
        got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

// The ending signals: SIGINT, SIGTERM, SIGHUP and SIGQUIT get the handler
// (exit.cpp) unless they are ignored, as nohup and background jobs ask, and
// SIGPIPE gets it too when `pipe_too`. The handler puts the keyboard's modes
// back, writes what standard error has gathered (not on SIGPIPE: its reader
// is gone), then lets the signal end the program. Installing again changes
// nothing.
void handle_ending_signals(bool pipe_too);

// For the handler (async-signal-safe): puts the terminal's modes back when
// they are the keyboard's (keyboard.cpp).
void leave_keyboard_mode();

// For the handler (async-signal-safe; console.cpp): writes what standard
// error has gathered and returns false; or, when the program is in a write
// of its own, returns true: the program then ends by `signal_number` itself
// once that write is done, so that nothing is written twice or cut.
bool write_gathered_for_signal(int signal_number);

struct TextFile;

// The next bytes of a part (see open_part; file_parts.cpp) into `into`, room
// for `size`: their number, 0 at the part's end, -1 on an error. Sets at_end
// once the part is read, and cut when the file ended before the part did.
long read_part(TextFile* file, char* into, int size);

// A read of the pipe `fd`, opened without blocking, into `into`, room for
// `size` (pipe_reads.cpp): waits until the pipe holds bytes or has no writer
// left, writing what standard error has gathered when it is due meanwhile.
// Bytes read, 0 at the end, -1 on an error.
long read_stream(int fd, char* into, size_t size);

// For the wait of a pipe read (console.cpp): milliseconds until what standard
// error has gathered is due to be written, 0 when it is due, -1 when nothing
// is gathered.
int milliseconds_to_flush();

// Writes what standard error has gathered, due or not.
void flush_console();

// True when `st`, as fstat gave it for a file just opened, is the regular
// file or the pipe standard error writes to (console.cpp, from console_open
// on): read, it would give back the lines just written, and more of them
// without end; a pipe's, taken from its reader.
bool is_standard_error(const struct stat& st);

// "/" and "\" both separate directories.
bool is_separator(char c);

// True when `path` begins with a drive letter and a colon.
bool has_drive(const char* path);

// Host form of a DOS path: the drive C: is the host's root. A bare "C:" and a
// path without separators after the drive stay relative to the current
// directory, as on DOS. Returns false if it does not fit in `size` bytes or
// names another drive.
bool host_path(const char* dos_path, char* out, int size);

} // namespace dos
