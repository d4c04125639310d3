// The console: text written to standard error at once, each piece in one
// write.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include <unistd.h>

#include "dos/dos.h"

namespace dos {

namespace {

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

} // namespace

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
        write_all(STDERR_FILENO, local, static_cast<size_t>(length));
    } else {
        // Only an argument typed on the command line is this long; the host
        // bounds each at 128 KiB.
        static char large[160 * 1024];
        length = std::vsnprintf(large, sizeof large, format, again);
        if (length > 0)
            write_all(STDERR_FILENO, large,
                      static_cast<size_t>(std::min<int>(length, sizeof large - 1)));
    }
    va_end(again);
}

void write_console(const char* text, int size) {
    if (size > 0)
        write_all(STDERR_FILENO, text, static_cast<size_t>(size));
}

} // namespace dos
