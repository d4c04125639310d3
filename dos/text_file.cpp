// Text files: a regular file or a named pipe opened for reading and read
// through the caller's buffer in DOS text mode, by lines or by the bytes read
// ahead.

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
#include "dos/line_masks.h"

namespace dos {

namespace {

// What a search lists of the entry `st` describes, for open_text; a named
// entry the open could not look at is listed as what stat says it is.
int unopened(const char* host, unsigned attribute, const struct stat* st) {
    if ((attribute & attribute_named) == 0)
        return open_refused;
    struct stat looked;
    if (st == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR || ::stat(host, &looked) != 0)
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

} // namespace

int open_text(const char* path, unsigned attribute, TextFile* file) {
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
    char host[host_path_max];
    if (!host_path(path, host, sizeof host))
        return (attribute & attribute_named) != 0 ? open_unlisted : open_refused;
    // Non-blocking, so that a FIFO put in a file's place cannot hang the walk,
    // and a named one is open at once, writer or not: the wait is the reads'.
    const int fd = robust_open(host, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return unopened(host, attribute, nullptr);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return open_refused;
    }
    const bool stream = S_ISFIFO(st.st_mode) && (attribute & attribute_pipe) != 0;
    if (!S_ISREG(st.st_mode) && !stream) {
        ::close(fd);
        return unopened(host, attribute, &st);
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

void open_part(const TextFile* whole, std::int64_t from, std::int64_t to, TextFile* part) {
    *part = TextFile{};
    part->fd = whole->fd;
    part->size = whole->size;
    part->unread_size = -1;
    part->position = from;
    part->part_end = std::max(from, std::min(to, whole->size));
    part->part_found = part->part_end == whole->size;
}

std::int64_t next_line_start(const TextFile* file, std::int64_t from, std::int64_t to,
                             char* scratch, int size) {
    // Most lines are short: the reads start small and grow.
    std::int64_t step = 512;
    for (std::int64_t at = from - 1; at < to - 1; step *= 2) {
        const auto want = static_cast<size_t>(std::min<std::int64_t>({step, size, to - 1 - at}));
        const long got = robust_pread(file->fd, scratch, want, at);
        if (got <= 0)
            return -1;
        if (const void* feed = std::memchr(scratch, '\n', static_cast<size_t>(got)))
            return at + (static_cast<const char*>(feed) - scratch) + 1;
        at += got;
    }
    return -1;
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

// Bytes read into `into` (room for `size`), 0 at the end, -1 on an error.
// Sets at_end when the bytes end the file, as far as its size can tell.
long read_host(TextFile* file, char* into, int size) {
    if (file->part_end >= 0) {
        // Until its line feed is found, the end is looked for in what is
        // read: first in a few bytes past part_end, most lines being short.
        std::int64_t limit = file->part_end;
        if (!file->part_found)
            limit = file->position < file->part_end ? file->part_end + 256 : file->size;
        const auto room = static_cast<size_t>(
            std::min<std::int64_t>({size, limit - file->position, file->size - file->position}));
        long got = room == 0 ? 0 : robust_pread(file->fd, into, room, file->position);
        if (got > 0 && !file->part_found) {
            const std::int64_t from = std::max(file->position, file->part_end - 1) - file->position;
            if (from < got)
                if (const void* feed =
                        std::memchr(into + from, '\n', static_cast<size_t>(got - from))) {
                    got = static_cast<const char*>(feed) - into + 1;
                    file->part_end = file->position + got;
                    file->part_found = true;
                }
        }
        if (got > 0)
            file->position += got;
        if (got <= 0 && room > 0)
            file->cut = true;
        if (got <= 0 || (file->part_found && file->position == file->part_end))
            file->at_end = true;
        return got;
    }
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

namespace {

void line_masks_portable(const char* p, int n, LineMasks& masks) {
    masks = {};
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        const std::uint64_t bit = std::uint64_t{1} << i;
        masks.feeds |= c == '\n' ? bit : 0;
        masks.low |= c <= 26 ? bit : 0;
        masks.blanks |= c == ' ' || (c >= '\t' && c <= '\r') ? bit : 0;
    }
}

} // namespace

void load_ahead_sse2(PlainLines& lines, int count) {
    for (int j = 0; j < count; ++j) {
        const int at = lines.window + 64 * j;
        const char* p = lines.data + at;
        LineMasks masks{};
#if defined(__SSE2__)
        const __m128i line_feed = _mm_set1_epi8('\n');
        const __m128i highest = _mm_set1_epi8(26);
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i four = _mm_set1_epi8(4);
        const auto mask = [](__m128i v) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
        };
        for (int i = 0; i < 64; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i control = _mm_sub_epi8(v, tab); // 0 to 4 for 9 to 13
            masks.feeds |= mask(_mm_cmpeq_epi8(v, line_feed)) << i;
            masks.low |= mask(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)) << i;
            masks.blanks |= mask(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(control, four), control),
                                              _mm_cmpeq_epi8(v, space)))
                            << i;
        }
#else
        line_masks_portable(p, 64, masks);
#endif
        lines.ahead[j] = chunk_masks(p, masks, at + 64 < lines.size && p[64] == '\n');
    }
}

// Chosen as the program starts, before any thread can read it.
void (*load_ahead)(PlainLines&, int) = has_avx2() ? load_ahead_avx2 : load_ahead_sse2;

namespace {

constexpr int ahead_max = static_cast<int>(sizeof PlainLines::ahead / sizeof(ChunkMasks));

// The masks of data[chunk, chunk + 64) and no further than size.
void load_chunk(PlainLines& lines) {
    int j = (lines.chunk - lines.window) / 64;
    if (lines.chunk < lines.window || j >= lines.ahead_count) {
        lines.window = lines.chunk;
        lines.ahead_count = std::min(ahead_max, (lines.size - lines.chunk) / 64);
        j = 0;
        if (lines.ahead_count == 0) {
            // The last bytes, fewer than 64.
            LineMasks masks;
            const char* p = lines.data + lines.chunk;
            line_masks_portable(p, lines.size - lines.chunk, masks);
            static_cast<ChunkMasks&>(lines) = chunk_masks(p, masks, false);
            return;
        }
        load_ahead(lines, lines.ahead_count);
    }
    static_cast<ChunkMasks&>(lines) = lines.ahead[j];
}

} // namespace

void start_plain_lines(PlainLines& lines, const char* data, int size) {
    lines.data = data;
    lines.size = size;
    lines.chunk = 0;
    lines.feeds = lines.blanks = lines.odd = 0;
    lines.window = lines.ahead_count = 0;
    if (size > 0)
        load_chunk(lines);
}

bool next_chunk_on(PlainLines& lines) {
    if (lines.chunk + 64 >= lines.size)
        return false;
    lines.chunk += 64;
    load_chunk(lines);
    return true;
}

int next_plain_line_on(PlainLines& lines) {
    while (lines.feeds == 0) {
        // An odd byte left in these 64 bytes is the current line's.
        if (lines.odd != 0 || !next_chunk(lines))
            return -1;
    }
    return next_plain_line(lines);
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
