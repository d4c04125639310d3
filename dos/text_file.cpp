// Text files: a regular file or a named pipe opened for reading and read
// through the caller's buffer in DOS text mode, by lines or by the bytes read
// ahead. The reads of a part are file_parts.cpp's, those of a pipe
// pipe_reads.cpp's.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {

namespace {

// What a search lists of the entry `st` describes, for open_text; a named
// entry the open could not look at is listed as what stat says it is.
int unopened(int folder, const char* name, unsigned attribute, const struct stat* st) {
    if ((attribute & attribute_named) == 0)
        return open_refused;
    struct stat looked;
    if (st == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR || ::fstatat(folder, name, &looked, 0) != 0)
            return open_unlisted; // nothing there, or a dangling link
        st = &looked;
    }
    if (S_ISREG(st->st_mode))
        return open_refused;
    if (S_ISDIR(st->st_mode) && (attribute & attribute_directory) != 0)
        return open_refused;
    if (S_ISFIFO(st->st_mode) && (attribute & attribute_pipe) != 0)
        return open_refused;
    return open_unlisted;
}

void reset_text(TextFile* file) {
    file->fd = -1;
    file->buffer = nullptr;
    file->buffer_size = 0;
    file->start = file->end = 0;
    file->at_end = false;
    file->after_return = false;
    file->unread_size = -1;
    file->stream = false;
    file->stopped = false;
    file->size = 0;
    file->position = 0;
    file->part_end = -1;
    file->part_found = false;
    file->cut = false;
}

} // namespace

int open_folder(const char* path) {
    char host[host_path_max];
    if (!host_path(path, host, sizeof host))
        return -1;
    const int fd = robust_openat(AT_FDCWD, host, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fd > 2)
        return fd;
    // Kept off the standard descriptors, which may be closed: a name such as
    // /dev/stdin would otherwise open the folder.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

void close_folder(int folder) {
    if (folder >= 0)
        ::close(folder);
}

int open_text_in(int folder, const char* name, unsigned attribute, TextFile* file) {
    reset_text(file);
    // Non-blocking, so that a FIFO put in a file's place cannot hang the walk,
    // and a named one is open at once, writer or not: the wait is the reads'.
    // Opened through the folder's descriptor, the kernel looks up one name,
    // not the whole path, for each file.
    const int fd = robust_openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return unopened(folder, name, attribute, nullptr);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return open_refused;
    }
    const bool stream = S_ISFIFO(st.st_mode) && (attribute & attribute_pipe) != 0;
    if (!S_ISREG(st.st_mode) && !stream) {
        ::close(fd);
        return unopened(folder, name, attribute, &st);
    }
    // Standard error's own file or pipe is listed, never read: the run would
    // read back its own lines, or wait on its own pipe.
    if (is_standard_error(st)) {
        ::close(fd);
        return open_refused;
    }
    // A pipe is read until its writers are gone, never stopped by a size.
    const std::int64_t size = stream ? 0 : st.st_size;
    file->fd = fd;
    file->stream = stream;
    file->size = size;
    if (size > 0)
        file->unread_size = size;
    return 0;
}

int open_text(const char* path, unsigned attribute, TextFile* file) {
    char host[host_path_max];
    if (!host_path(path, host, sizeof host)) {
        reset_text(file);
        return (attribute & attribute_named) != 0 ? open_unlisted : open_refused;
    }
    return open_text_in(AT_FDCWD, host, attribute, file);
}

void set_buffer(TextFile* file, char* buffer, int size) {
    file->buffer = buffer;
    file->buffer_size = size;
    file->start = file->end = 0;
}

namespace {

// Bytes read into `into` (room for `size`), 0 at the end, -1 on an error.
// Sets at_end when the bytes end the file, as far as its size can tell.
long read_host(TextFile* file, char* into, int size) {
    if (file->part_end >= 0)
        return read_part(file, into, size);
    // Never past the size the file had when opened: a file that grows as
    // fast as it is read, as one that is the run's own output does, would
    // never end.
    const size_t room = static_cast<size_t>(
        file->unread_size >= 0 ? std::min<std::int64_t>(size, file->unread_size) : size);
    if (room == 0) {
        file->at_end = true;
        return 0;
    }
    const long got =
        file->stream ? read_stream(file->fd, into, room) : robust_read(file->fd, into, room);
    if (got > 0)
        file->position += got;
    if (got > 0 && file->unread_size >= 0) {
        file->unread_size -= got;
        if (file->unread_size == 0)
            file->at_end = true;
    }
    return got;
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
            file->stopped = true;
            file->start = file->end;
        }
        break;
    }
    out[stored] = '\0';
    return stored == 0 ? -1 : stored;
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
        const int ahead = file->end - file->start;
        std::memmove(file->buffer, file->buffer + file->start, static_cast<size_t>(ahead));
        file->start = 0;
        file->end = ahead;
        const long got = read_host(file, file->buffer + ahead, file->buffer_size - ahead);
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
