// Parts of a large file: the bytes of an open regular file from a line's
// start to the next part's, read with positional reads, so that the workers
// search parts of one file at once.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos {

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

long read_part(TextFile* file, char* into, int size) {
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

} // namespace dos
