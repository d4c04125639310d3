// The plain lines at the start of a block data[0, size), one after another.
// A line is plain when it ends at a line feed inside the block and holds no
// zero byte, no Ctrl-Z and no carriage return but one right before its line
// feed: bytes that a reader in text mode gives as they are, less that
// carriage return. The bytes are looked at 64 at a time, once each, through
// masks (line_masks.h makes them).
#pragma once

#include <cstdint>

struct ChunkMasks {
    std::uint64_t feeds;  // bit i: byte i is a line feed (not given yet, in PlainLines)
    std::uint64_t blanks; // bit i: byte i is a blank (9 to 13, 32)
    std::uint64_t odd;    // bit i: byte i is one no plain line holds
};

struct PlainLines : ChunkMasks {
    const char* data;
    int size;
    int chunk; // offset of the 64 bytes the masks are of, a multiple of 64
    // The masks of the chunks that follow it, made a few at a time
    // (plain_lines.cpp): ahead[j] for data[window + 64 * j, + 64), j <
    // ahead_count.
    int window;
    int ahead_count;
    ChunkMasks ahead[16];
};

// Starts at the first line of data[0, size).
void start_plain_lines(PlainLines& lines, const char* data, int size);

// next_chunk when the masks of the next 64 bytes are not made yet.
bool next_chunk_on(PlainLines& lines);

// Moves the masks to the next 64 bytes; false when data has no more.
inline bool next_chunk(PlainLines& lines) {
    const int j = (lines.chunk + 64 - lines.window) / 64;
    if (j >= lines.ahead_count)
        return next_chunk_on(lines);
    lines.chunk += 64;
    static_cast<ChunkMasks&>(lines) = lines.ahead[j];
    return true;
}

// next_plain_line once the line goes past the 64 bytes of the masks.
int next_plain_line_on(PlainLines& lines);

// The offset of the line feed that ends the next line, when that line is
// plain, and then the line after it is next; -1 otherwise. The caller still
// checks the length against its buffer. Inline: it runs once a line, and
// mostly within the 64 bytes of the masks.
inline int next_plain_line(PlainLines& lines) {
    if (lines.feeds == 0)
        return next_plain_line_on(lines);
    // The lines given so far held no odd byte, so any below is this line's.
    const std::uint64_t below = (lines.feeds - 1) & ~lines.feeds;
    if ((lines.odd & below) != 0)
        return -1;
    const int at = lines.chunk + __builtin_ctzll(lines.feeds);
    lines.feeds &= lines.feeds - 1;
    return at;
}
