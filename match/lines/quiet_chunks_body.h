// The loop of quiet_count.h over whole quiet chunks, written once: included
// by block_search.cpp with the masks made ahead (TOLVAR_QUIET_CHUNKS names
// the function, TOLVAR_QUIET_ATTRIBUTES its attributes), and by a file of
// the line masks after line_masks_body.h, where TOLVAR_LAYER is defined,
// with the masks made in the loop by masks_at once lines.ahead runs out: no
// store and no load of the masks of chunks that the loop takes whole.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "match/lines/quiet_count.h"

#ifdef TOLVAR_LAYER
namespace {

// What the lean loop moves on: as in QuietCount.
struct LeanCount {
    int chunk; // the last chunk taken
    int left;
    int start;
    std::int64_t counted; // less the leading blanks only
    std::uint64_t carry;
    std::uint64_t line_start;
    std::uint64_t before;
};

// Takes the chunks after c.chunk, up to lean_last at most, that most text is
// made of: unmarked, with no stop, fewer than c.left line feeds in each.
// The trailing blanks of lines that end in a blank before their line feeds
// (from `first` on, as in count_trailing) are counted here too, out of line:
// leaving the loop for each such chunk cost more, in text where many lines
// end so. What it leaves goes to the full count, which may still take it. A
// function of its own with few values, all in registers: it takes most
// chunks.
[[gnu::noinline]] TOLVAR_QUIET_ATTRIBUTES void take_lean_chunks(LeanCount& c, const char* data,
                                                                const std::uint8_t* marks,
                                                                int lean_last, int first) {
    const LineTables tables = line_tables();
    int left = c.left;
    std::int64_t counted = c.counted;
    std::uint64_t carry = c.carry;
    std::uint64_t line_start = c.line_start;
    std::uint64_t before = c.before;
    // The chunks it may take.
    const std::ptrdiff_t most = lean_last >= c.chunk + 64 ? (lean_last - c.chunk) / 64 : 0;
    const char* const from = data + c.chunk + 64;
    const std::uint8_t* const first_marks = marks + ((c.chunk + 64) >> filter_mark_shift);
    std::ptrdiff_t taken = 0;
    for (; taken < most; ++taken) {
        std::uint32_t marked;
        std::memcpy(&marked, first_marks + taken * (64 >> filter_mark_shift), sizeof marked);
        // Its odd bytes need not be exact: any stop sends it to the full count.
        const PlainChunk lean = plain_masks_at(from + 64 * taken, tables);
        const std::uint64_t feeds = lean.feeds;
        const std::uint64_t blanks = lean.blanks;
        const int count = __builtin_popcountll(feeds);
        if (marked != 0 || lean.stops || count >= left)
            break;
        counted -= __builtin_popcountll(leading_blanks(blanks, line_start | feeds << 1, carry));
        if (const std::uint64_t ends = feeds & (blanks << 1 | before); ends != 0)
            counted -=
                count_trailing(data, first, c.chunk + 64 * static_cast<int>(taken + 1), ends);
        before = blanks >> 63;
        left -= count;
        line_start = feeds >> 63;
    }
    // The next line starts after the last line feed taken, found once, at
    // the end, from the last chunk taken back: lines are seldom longer than
    // a chunk, and no register of the loop keeps it.
    int start = c.start;
    if (left != c.left) {
        std::ptrdiff_t at = taken - 1;
        std::uint64_t feeds;
        while ((feeds = feeds_at(from + 64 * at, tables)) == 0)
            --at;
        start = c.chunk + 64 * static_cast<int>(at + 2) - __builtin_clzll(feeds);
    }
    c = {c.chunk + 64 * static_cast<int>(taken), left, start, counted, carry, line_start, before};
}

} // namespace
#endif

// A function of its own, so that what it keeps fits in registers.
TOLVAR_QUIET_ATTRIBUTES void TOLVAR_QUIET_CHUNKS(QuietCount& q, PlainLines& lines,
                                                 const BlockFilter& filter, int line_max,
                                                 int first) {
    const char* data = lines.data;
    // The last chunk that is not the block's last and whose marks are known:
    // its 64 bytes and the one after them are in the block.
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
    // Counts the chunk at at.chunk, of `masks`, when the loop takes it whole:
    // else false.
    const auto take = [&](const ChunkMasks& masks) {
        const int chunk = at.chunk;
        std::uint32_t marked;
        static_assert(64 >> filter_mark_shift == sizeof marked);
        if (chunk > last || chunk > short_until || masks.odd != 0)
            return false;
        std::memcpy(&marked, filter.marks + (chunk >> filter_mark_shift), sizeof marked);
        const std::uint64_t feeds = masks.feeds;
        const int count = __builtin_popcountll(feeds);
        if (marked != 0 || count >= left)
            return false;
        const std::uint64_t blanks = masks.blanks & ~feeds;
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
        return true;
    };
    for (;;) {
        if (!take(m))
            break;
#ifdef TOLVAR_LAYER
        // Past lines.ahead, the next chunks' masks are made here while they
        // are ones the loop may take; lines and lines.ahead are left as they
        // are. The loop of its own keeps fewer values than this one.
        if (at.ahead_at + 1 >= at.ahead_count && at.chunk + 64 <= last) {
            at.ahead_count = 0;
            const LineTables tables = line_tables();
            bool taken;
            do {
                LeanCount lean = {at.chunk, left, start, counted, carry, line_start, before};
                take_lean_chunks(lean, data, filter.marks, std::min(last, short_until), first);
                at.chunk = lean.chunk;
                left = lean.left;
                start = lean.start;
                counted = lean.counted;
                carry = lean.carry;
                line_start = lean.line_start;
                before = lean.before;
                short_until = start + line_max - 63;
                if (at.chunk + 64 > last) {
                    taken = true;
                    break;
                }
                at.chunk += 64;
                m = masks_at(data + at.chunk, data[at.chunk + 64] == '\n', tables);
                taken = take(m);
            } while (taken && at.chunk + 64 <= last);
            if (!taken)
                break;
            // Taken, and the next chunk is past `last`: its masks as
            // next_chunk makes them, where the loop ends.
        }
#endif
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
