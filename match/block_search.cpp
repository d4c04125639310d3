#include "match/block_search.h"

#include <algorithm>
#include <cstring>

namespace {

// The function that counts the quiet lines is built twice on x86, once for
// processors with a population count instruction, and chosen when the
// program starts; not under ThreadSanitizer, whose checks the chooser would
// run before it is set up.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#define TOLVAR_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define TOLVAR_POPCOUNT_CLONES
#endif

// The trailing blanks of the lines that end at the line feeds `ends` of the
// chunk at `chunk`, each right after a blank, those lines starting at
// `first` or later. Not inline: rare, and what it keeps would crowd the
// registers of the loops that call it.
[[gnu::noinline]] std::int64_t count_trailing(const char* data, int first, int chunk,
                                              std::uint64_t ends) {
    std::int64_t trailing = 0;
    for (; ends != 0; ends &= ends - 1) {
        int p = chunk + __builtin_ctzll(ends) - 1;
        int run = 0;
        while (p >= first && is_blank(data[p]) && data[p] != '\n')
            --p, ++run;
        if (p >= first && data[p] != '\n')
            trailing += run; // else the line is blank: its blanks lead
    }
    return trailing;
}

// The trailing blanks of the lines that end at the line feeds `feeds` of
// the chunk at `chunk`: only where a blank comes right before a line feed,
// which in most text is nowhere. `blanks` are the chunk's blanks but its line
// feeds, `before` the blank bit of the byte before the chunk (0 or 1; 0 when
// that byte is not the lines').
inline std::int64_t trailing_blanks(const char* data, int first, int chunk, std::uint64_t feeds,
                                    std::uint64_t blanks, std::uint64_t before) {
    const std::uint64_t ends = feeds & (blanks << 1 | before);
    return ends == 0 ? 0 : count_trailing(data, first, chunk, ends);
}

// The leading blanks of the lines in a chunk: the runs of `blanks` (the
// chunk's blanks but its line feeds) that begin where `starts` has a line
// start. A start bit added to the run of blanks that begins there carries
// through the whole run, and on into the next chunk through `carry`, 0 or 1,
// the addition's carry into the chunk and then out of it.
inline std::uint64_t leading_blanks(std::uint64_t blanks, std::uint64_t starts,
                                    std::uint64_t& carry) {
    // One addition, the carry into the chunk put in with the line starts:
    // no carry ever meets a line start. The bit before a start is a line
    // feed, no blank, so a carry comes out of it only where a carry and a
    // start meet there; and at a chunk's first bit, a carry comes from a
    // run of blanks that reached the last byte before it, a start from a
    // line feed there.
    unsigned long long sum;
    carry = __builtin_uaddll_overflow(blanks, starts | carry, &sum) ? 1 : 0;
    return (sum ^ blanks) & blanks;
}

// Where the masks a caller holds in registers are: the chunk they are of, a
// multiple of 64, and its index in lines.ahead, of ahead_count there. In
// registers too, as `lines` is written only where it makes masks.
struct ChunkPlace {
    int chunk;
    int ahead_at;
    int ahead_count;
};

// Moves `at` on to the next chunk and gives its masks: from lines.ahead while
// it has them, else made anew into `lines`.
inline ChunkMasks step_chunk(PlainLines& lines, ChunkPlace& at) {
    at.chunk += 64;
    if (++at.ahead_at < at.ahead_count)
        return lines.ahead[at.ahead_at];
    lines.chunk = at.chunk - 64;
    next_chunk(lines);
    at.ahead_at = (at.chunk - lines.window) / 64;
    at.ahead_count = lines.ahead_count;
    return lines;
}

// A count of quiet lines between its chunks.
struct QuietCount {
    ChunkMasks m;             // of at.chunk, less the line feeds of the lines taken
    ChunkPlace at;            // where the count is
    int start;                // where the next line starts, first <= start
    int left;                 // lines that may still be taken
    std::int64_t counted;     // trimmed bytes from the first line on, to at.chunk
    std::int64_t unfinished;  // those of them in the line from `start`
    std::uint64_t carry;      // see leading_blanks
    std::uint64_t line_start; // 1 when a line starts at at.chunk, else 0
    std::uint64_t before;     // the blank bit of the byte before at.chunk
};

// The trimmed bytes of the line data[start, ...) in data[start, end):
// those after its leading blanks.
int pending_bytes(const char* data, int start, int end) {
    int k = start;
    while (k < end && is_blank(data[k]))
        ++k;
    return end - k;
}

// Takes the whole chunks without a stop, a mark or a line too long whose
// lines all go, as take_quiet_lines does but without its care for the
// chunk's edges: most chunks. The chunk at q.at is whole in the count (no
// line of it was taken yet). A function of its own, so that what it keeps
// fits in registers.
TOLVAR_POPCOUNT_CLONES void take_quiet_chunks(QuietCount& q, PlainLines& lines,
                                              const BlockFilter& filter, int line_max, int first) {
    const char* data = lines.data;
    // The last chunk that is not the block's last and whose marks are known.
    const int last = std::min(lines.size - 65, filter.marked - 64);
    ChunkMasks m = q.m;
    ChunkPlace at = q.at;
    int start = q.start;
    int left = q.left;
    std::int64_t counted = q.counted;
    std::uint64_t carry = q.carry;
    std::uint64_t line_start = q.line_start;
    std::uint64_t before = q.before;
    const int from = at.chunk;
    // The last chunk in which no line that ends there is too long.
    int short_until = start + line_max - 63;
    const std::uint8_t* mark = filter.marks + (from >> filter_mark_shift);
    for (;; mark += 64 >> filter_mark_shift) {
        const int chunk = at.chunk;
        std::uint32_t marked;
        static_assert(64 >> filter_mark_shift == sizeof marked);
        if (chunk > last || chunk > short_until || m.odd != 0)
            break;
        std::memcpy(&marked, mark, sizeof marked);
        const std::uint64_t feeds = m.feeds;
        const int count = __builtin_popcountll(feeds);
        if (marked != 0 || count >= left)
            break;
        const std::uint64_t blanks = m.blanks & ~feeds;
        // The chunk's bytes but its line feeds are added as the loop ends.
        counted -= __builtin_popcountll(leading_blanks(blanks, line_start | feeds << 1, carry));
        counted -= trailing_blanks(data, first, chunk, feeds, blanks, before);
        before = blanks >> 63;
        left -= count;
        if (feeds != 0) {
            start = chunk + 64 - __builtin_clzll(feeds);
            short_until = start + line_max - 63;
        }
        line_start = feeds >> 63;
        m = step_chunk(lines, at);
    }
    if (at.chunk == from)
        return;
    q.counted = counted + (at.chunk - from) - (q.left - left);
    q.m = m;
    q.at = at;
    q.start = start;
    q.left = left;
    q.unfinished = pending_bytes(data, start, at.chunk);
    q.carry = carry;
    q.line_start = line_start;
    q.before = before;
}

// Takes, from the line at search.start on, at most `most` whole lines that
// are plain and that the filter turns down, without looking at each: counts
// them and adds their trimmed lengths to `chars`, 64 bytes a step. A line's
// trimmed length is its bytes less its line feed, its leading blanks (found
// for all lines at once by leading_blanks) and its trailing ones (rare;
// counted one by one). Returns the lines taken; search.start is then the
// next line's start. Cloned for processors with a population count
// instruction, which most have.
TOLVAR_POPCOUNT_CLONES int take_quiet_lines(BlockSearch& search, int most, std::int64_t& chars) {
    PlainLines& lines = search.lines;
    const char* data = lines.data;
    const int size = lines.size;
    const int line_max = search.line_max;
    BlockFilter& filter = search.room->filter;
    const Pattern& pattern = *search.pattern;
    const int first = search.start;
    // The masks start at the chunk that holds the first line.
    if (first >= lines.chunk + 64 && !next_chunk(lines))
        return 0;
    // The masks are read here and written back at the end: kept in
    // registers, not in `lines`, while the chunks go by.
    QuietCount q = {lines, {lines.chunk, (lines.chunk - lines.window) / 64, lines.ahead_count},
                    first, most,
                    0,     0,
                    0,     0,
                    0};
    std::uint64_t valid = ~std::uint64_t{0} << (first - q.at.chunk);
    q.line_start = std::uint64_t{1} << (first - q.at.chunk);
    for (;;) {
        if (valid == ~std::uint64_t{0})
            take_quiet_chunks(q, lines, filter, line_max, first);
        ChunkMasks& m = q.m;
        const int chunk = q.at.chunk;
        const std::uint64_t stops =
            (filter_marks_of(filter, data, size, q.start, chunk, pattern) | m.odd) & valid;
        const std::uint64_t feeds = m.feeds & valid;
        std::uint64_t take = stops == 0 ? feeds : feeds & ((stops & -stops) - 1);
        int count = __builtin_popcountll(take);
        for (; count > q.left; --count)
            take &= ~(std::uint64_t{1} << (63 - __builtin_clzll(take)));
        if (take != 0 && chunk + __builtin_ctzll(take) - q.start > line_max)
            take = 0, count = 0;
        const bool goes_on = take == feeds && stops == 0 && count < q.left && chunk + 64 < size;
        const std::uint64_t blanks = m.blanks & ~m.feeds;
        const std::uint64_t kept =
            valid & ~m.feeds & ~leading_blanks(blanks, q.line_start | take << 1, q.carry);
        // The bytes up to the last line feed taken, and on to the chunk's end
        // when the lines go on.
        const std::uint64_t upto = take == 0 ? 0 : ~std::uint64_t{0} >> __builtin_clzll(take);
        q.counted += __builtin_popcountll(kept & (goes_on ? ~std::uint64_t{0} : upto));
        if (take != 0)
            q.unfinished = goes_on ? __builtin_popcountll(kept & ~upto) : 0;
        else if (goes_on)
            q.unfinished += __builtin_popcountll(kept);
        q.counted -= trailing_blanks(data, first, chunk, take, blanks, q.before);
        if (take != 0) {
            q.left -= count;
            q.start = chunk + (63 - __builtin_clzll(take)) + 1;
            m.feeds &= ~upto;
        }
        if (!goes_on)
            break;
        q.line_start = take >> 63;
        q.before = blanks >> 63;
        valid = ~std::uint64_t{0};
        m = step_chunk(lines, q.at);
    }
    lines.chunk = q.at.chunk;
    static_cast<ChunkMasks&>(lines) = q.m;
    chars += q.counted - q.unfinished;
    search.start = q.start;
    return most - q.left;
}

} // namespace

bool start_block_search(BlockSearch& search, const char* block, int size, int line_max,
                        const Pattern& pattern, BlockRoom& room) {
    start_plain_lines(search.lines, block, size);
    if (PlainLines first = search.lines; next_plain_line(first) < 0)
        return false;
    search.pattern = &pattern;
    search.room = &room;
    search.line_max = line_max;
    search.start = 0;
    start_filter(room.filter);
    return true;
}

BlockStep search_block(BlockSearch& search, int most) {
    const Pattern& pattern = *search.pattern;
    BlockRoom& room = *search.room;
    PlainLines& lines = search.lines;
    BlockStep step = {0, 0, {-1, false}, 0, false};
    // Without a filter every line is decided on.
    const bool quiet_lines = pattern.exact_length != 0 && pattern.filter_parts != 0;
    for (;;) {
        if (quiet_lines) {
            step.lines += take_quiet_lines(search, most - step.lines, step.chars);
            if (step.lines == most)
                return step;
        }
        const int feed = next_plain_line(lines);
        const int line_feed = feed - search.start;
        if (feed < 0 || line_feed > search.line_max) {
            step.ended = true;
            return step;
        }
        const char* begin = lines.data + search.start;
        const char* end = begin + line_feed;
        trim_bounds(begin, end);
        const int from = static_cast<int>(begin - lines.data);
        const int length = static_cast<int>(end - begin);
        ++step.lines;
        step.chars += length;
        search.start += line_feed + 1;
        // A line that holds the text exactly holds a stretch the filter marks,
        // so the exact test waits for the lines it lets through.
        if (pattern.exact_length == 0 ||
            (length != 0 &&
             filter_may_match(room.filter, lines.data, lines.size, from, from + length, pattern))) {
            std::memcpy(room.line, begin, static_cast<size_t>(length));
            room.line[length] = '\0';
            step.match = match_line(room.line, length, room.units, pattern, room.scan);
            if (step.match.position >= 0) {
                step.length = length;
                return step;
            }
        }
        if (step.lines == most)
            return step;
    }
}
