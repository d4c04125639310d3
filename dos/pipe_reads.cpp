// Pipes: the reads of a named pipe, which wait for its writer without
// holding back what standard error has gathered.

#include <cerrno>
#include <cstddef>

#include <poll.h>

#include "dos/host.h"

namespace dos {

// A read of a pipe opened without blocking: waits first until the pipe holds
// bytes or has no writer left after it had one, since a read alone gives the
// end while no writer has come yet. Only a signal that ends the program ends
// the wait; after one that stops it (Ctrl-Z) the wait goes on.
long read_stream(int fd, char* into, size_t size) {
    for (;;) {
        // What standard error has gathered is written when it is due even
        // while the pipe is quiet: a slow writer's reports reach the reader.
        struct pollfd ready = {fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, milliseconds_to_flush());
        if (polled < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (polled == 0) {
            flush_console();
            continue;
        }
        const long got = robust_read(fd, into, size);
        if (got >= 0 || errno != EAGAIN)
            return got; // EAGAIN: another reader of the pipe took the bytes
    }
}

} // namespace dos
