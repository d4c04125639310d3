// Text files: a regular file or a named pipe opened for reading and read
// through the caller's buffer in DOS text mode, by lines or by the bytes read
// ahead.

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {

int open_text(const char* path, unsigned attribute, TextFile* file) {
    file->fd = -1;
    file->buffer = nullptr;
    file->buffer_size = 0;
    file->start = file->end = 0;
    file->at_end = false;
    file->after_return = false;
    file->stream = false;
    char host[host_path_max];
    if (!host_path(path, host, sizeof host))
        return 1;
    // Non-blocking, so that a FIFO put in a file's place cannot hang the walk,
    // and a named one is open at once, writer or not: the wait is the reads'.
    int fd = robust_open(host, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    struct stat st;
    const bool opened = ::fstat(fd, &st) == 0;
    const bool pipe = opened && S_ISFIFO(st.st_mode) && (attribute & attribute_pipe) != 0;
    if (!opened || !(S_ISREG(st.st_mode) || pipe)) {
        ::close(fd);
        return 1;
    }
    file->fd = fd;
    file->stream = pipe;
    return 0;
}

void set_buffer(TextFile* file, char* buffer, int size) {
    file->buffer = buffer;
    file->buffer_size = size;
    file->start = file->end = 0;
}

namespace {

// A read of a pipe opened without blocking: waits first until the pipe holds
// bytes or has no writer left after it had one, since a read alone gives the
// end while no writer has come yet. Only a signal that ends the program ends
// the wait; after one that stops it (Ctrl-Z) the wait goes on.
long read_stream(int fd, char* into, size_t size) {
    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        const long got = robust_read(fd, into, size);
        if (got >= 0 || errno != EAGAIN)
            return got; // EAGAIN: another reader of the pipe took the bytes
    }
}

// Bytes read into `into` (room for `size`), 0 at the end, -1 on an error.
long read_host(const TextFile* file, char* into, int size) {
    const size_t room = static_cast<size_t>(size);
    return file->stream ? read_stream(file->fd, into, room) : robust_read(file->fd, into, room);
}

bool refill(TextFile* file) {
    if (file->at_end)
        return false;
    long got = read_host(file, file->buffer, file->buffer_size);
    if (got <= 0) {
        file->at_end = true;
        return false;
    }
    file->start = 0;
    file->end = static_cast<int>(got);
    return true;
}

bool is_stop(unsigned char c) {
    return c == '\n' || c == '\r' || c == 26 || c == 0;
}

// Offset of the first line feed, carriage return, Ctrl-Z or zero byte in
// p[0, n), or n: the bytes where a line's plain run of bytes stops.
int find_stop(const char* p, int n) {
    int i = 0;
#if defined(__SSE2__)
    // The four stops are all at most 26, as few other bytes of a text are
    // (the tab chiefly): one compare finds them, a look tells them apart.
    const __m128i highest = _mm_set1_epi8(26);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned low =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)));
        for (; low != 0; low &= low - 1) {
            const int at = i + __builtin_ctz(low);
            if (is_stop(static_cast<unsigned char>(p[at])))
                return at;
        }
    }
#endif
    for (; i < n; ++i)
        if (is_stop(static_cast<unsigned char>(p[i])))
            return i;
    return n;
}

// Offset of the first line feed, carriage return or Ctrl-Z in p[0, n), or n:
// where read_line stops copying. A zero byte is copied like any other, so a
// file of zeros (a sparse one) does not cost a step per byte.
int find_line_stop(const char* p, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i carriage_return = _mm_set1_epi8('\r');
    const __m128i ctrl_z = _mm_set1_epi8(26);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, line_feed), _mm_cmpeq_epi8(v, carriage_return)),
            _mm_cmpeq_epi8(v, ctrl_z));
        if (const int mask = _mm_movemask_epi8(hits); mask != 0)
            return i + __builtin_ctz(static_cast<unsigned>(mask));
    }
#endif
    for (; i < n; ++i) {
        const char c = p[i];
        if (c == '\n' || c == '\r' || c == 26)
            return i;
    }
    return n;
}

} // namespace

int read_line(TextFile* file, char* out, int n) {
    const int limit = n - 1;
    int stored = 0;
    while (stored < limit) {
        if (file->start == file->end && !refill(file))
            break;
        if (file->after_return) {
            file->after_return = false;
            char c = file->buffer[file->start++];
            out[stored++] = c;
            if (c == '\n')
                break;
            continue;
        }
        const char* p = file->buffer + file->start;
        int available = std::min(file->end - file->start, limit - stored);
        int run = find_line_stop(p, available);
        std::memcpy(out + stored, p, static_cast<size_t>(run));
        stored += run;
        file->start += run;
        if (run == available)
            continue;
        char c = file->buffer[file->start++];
        if (c == '\n') {
            out[stored++] = c;
            break;
        }
        if (c == '\r') {
            file->after_return = true;
            continue;
        }
        // Ctrl-Z: the end of the file as a line's first byte, else of the line.
        if (stored == 0) {
            file->at_end = true;
            file->start = file->end;
        }
        break;
    }
    out[stored] = '\0';
    return stored == 0 ? -1 : stored;
}

int plain_line_length(const char* data, int size) {
    int end = find_stop(data, size);
    if (end < size && data[end] == '\r' && end + 1 < size && data[end + 1] == '\n')
        ++end; // CR LF: the carriage return is dropped, then trimmed with the line feed
    if (end == size || data[end] != '\n')
        return -1;
    return end;
}

int peek_buffered(TextFile* file, const char** data) {
    if (file->after_return)
        return 0;
    if (file->start == file->end && !refill(file))
        return 0;
    *data = file->buffer + file->start;
    return file->end - file->start;
}

int peek_at_least(TextFile* file, int count, const char** data) {
    count = std::min(count, file->buffer_size);
    while (!file->after_return && !file->at_end && file->end - file->start < count) {
        // What is read ahead moves to the buffer's start, the rest comes after it.
        const int kept = file->end - file->start;
        std::memmove(file->buffer, file->buffer + file->start, static_cast<size_t>(kept));
        file->start = 0;
        file->end = kept;
        const long got = read_host(file, file->buffer + kept, file->buffer_size - kept);
        if (got <= 0)
            file->at_end = true;
        else
            file->end += static_cast<int>(got);
    }
    return peek_buffered(file, data);
}

void take_buffered(TextFile* file, int count) {
    file->start += count;
}

void close_text(TextFile* file) {
    if (file->fd >= 0)
        ::close(file->fd);
    file->fd = -1;
}

} // namespace dos
