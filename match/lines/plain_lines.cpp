// Plain lines: the bytes of a block looked at 64 at a time, for the line
// feeds, the blanks and the bytes no plain line holds, masks made many
// chunks at a time by the kernel the processor has.

#include <algorithm>
#include <cstdint>

#include "match/kernels.h"
#include "match/lines/line_masks.h"
#include "match/lines/plain_lines.h"

namespace {

void line_masks_portable(const char* p, int n, LineMasks& masks) {
    masks = {};
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        const std::uint64_t bit = std::uint64_t{1} << i;
        masks.feeds |= c == '\n' ? bit : 0;
        masks.blanks |= c == ' ' || (c >= '\t' && c <= '\r') ? bit : 0;
        masks.stops |= c == 0 || c == '\r' || c == 26 ? bit : 0;
    }
}

} // namespace

void load_ahead_portable(PlainLines& lines, int count) {
    for (int j = 0; j < count; ++j) {
        const int at = lines.window + 64 * j;
        const char* p = lines.data + at;
        LineMasks masks;
        line_masks_portable(p, 64, masks);
        lines.ahead[j] = chunk_masks(masks, at + 64 < lines.size && p[64] == '\n');
    }
}

namespace {

// Chunks whose masks are made at a time: few, as after a line the filter
// lets through, the count of quiet lines takes the chunks that follow, and
// makes their masks itself for less. (PlainLines keeps room for more: with
// room for only these, texts of many reported lines measured slower.)
constexpr int ahead_max = 4;
static_assert(ahead_max <= static_cast<int>(sizeof PlainLines::ahead / sizeof(ChunkMasks)));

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
            static_cast<ChunkMasks&>(lines) = chunk_masks(masks, false);
            return;
        }
        match_kernels.load_ahead(lines, lines.ahead_count);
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
