// The masks of line_masks.h, written once over the vector layer (match/vec/):
// included by one small file per vector width (line_masks_128.cpp,
// line_masks_avx2.cpp), which includes its layer (TOLVAR_LAYER and
// TOLVAR_TARGET where the build has it; byte by byte without) and names the
// loader, TOLVAR_LOAD_AHEAD. The blanks and the stops are each found by one
// look-up of the byte's low four bits and a compare.
#include <cstddef>

#include "match/lines/line_masks.h"

#ifdef TOLVAR_LAYER

namespace {

using namespace TOLVAR_LAYER;

// Of each set, the byte with its low four bits i, or where it has none a
// byte whose low four bits are not i, which no byte looked up by i equals.
constexpr unsigned char none(int i) {
    return static_cast<unsigned char>(i ^ 1);
}
constexpr unsigned char blank_of[16] = {' ',     none(1), none(2),  none(3), none(4), none(5),
                                        none(6), none(7), none(8),  '\t',    '\n',    '\v',
                                        '\f',    '\r',    none(14), none(15)};
// blank_of less the line feed, whose low four bits no other blank has.
constexpr unsigned char lone_blank_of[16] = {' ',     none(1), none(2),  none(3), none(4),  none(5),
                                             none(6), none(7), none(8),  '\t',    none(10), '\v',
                                             '\f',    '\r',    none(14), none(15)};
constexpr unsigned char stop_of[16] = {0,        none(1), none(2),  none(3), none(4), none(5),
                                       none(6),  none(7), none(8),  none(9), 26,      none(11),
                                       none(12), '\r',    none(14), none(15)};

// The vectors masks_at compares with, made once by its callers, ahead of
// their loops.
struct LineTables {
    Vec line_feed, low_four, blank_table, stop_table, lone_blank_table;
};
[[gnu::always_inline]] TOLVAR_TARGET inline LineTables line_tables() {
    return {bytes('\n'), bytes(15), table16(blank_of), table16(stop_of), table16(lone_blank_of)};
}

// The masks of the 64 bytes at p; `then_feed` says the byte after them is a
// line feed. Inline in its callers' loops.
[[gnu::always_inline]] TOLVAR_TARGET inline ChunkMasks masks_at(const char* p, bool then_feed,
                                                                const LineTables& t) {
    constexpr int n = 64 / width; // vectors a chunk
    const Vec line_feed = t.line_feed;
    const Vec low_four = t.low_four;
    const Vec blank_table = t.blank_table;
    const Vec stop_table = t.stop_table;
    Bits64 feeds, blanks, stops;
    Vec stop[n];
    Vec any_stop = zero();
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const Vec v = load(p + width * i);
        const Vec low = and_(v, low_four);
        put_bits(feeds, i, eq8(v, line_feed));
        put_bits(blanks, i, eq8(look_up(blank_table, low), v));
        stop[i] = eq8(look_up(stop_table, low), v);
        any_stop = or_(any_stop, stop[i]);
    }
    // Most chunks hold no byte that may stop a line: then none is odd.
    if (!any_top(any_stop))
        return {bits64(feeds), bits64(blanks), 0};
    for (std::ptrdiff_t i = 0; i < n; ++i)
        put_bits(stops, i, stop[i]);
    return chunk_masks({bits64(feeds), bits64(blanks), bits64(stops)}, then_feed);
}

// The line feeds and blanks of 64 bytes, and whether they hold a stop.
struct PlainChunk {
    std::uint64_t feeds;
    std::uint64_t blanks; // but the line feeds
    bool stops;           // one of the bytes is a stop
};

// The masks of the 64 bytes at p as masks_at makes them, but the blanks
// without the line feeds, and for the odd bytes only whether there may be
// any. Inline in its callers' loops.
[[gnu::always_inline]] TOLVAR_TARGET inline PlainChunk plain_masks_at(const char* p,
                                                                      const LineTables& t) {
    constexpr int n = 64 / width; // vectors a chunk
    Bits64 feeds, blanks;
    Vec any_stop = zero();
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const Vec v = load(p + width * i);
        const Vec low = and_(v, t.low_four);
        put_bits(feeds, i, eq8(v, t.line_feed));
        put_bits(blanks, i, eq8(look_up(t.lone_blank_table, low), v));
        any_stop = or_(any_stop, eq8(look_up(t.stop_table, low), v));
    }
    return {bits64(feeds), bits64(blanks), any_top(any_stop)};
}

// The line feeds of the 64 bytes at p.
[[gnu::always_inline]] TOLVAR_TARGET inline std::uint64_t feeds_at(const char* p,
                                                                   const LineTables& t) {
    constexpr int n = 64 / width; // vectors a chunk
    Bits64 feeds;
    for (std::ptrdiff_t i = 0; i < n; ++i)
        put_bits(feeds, i, eq8(load(p + width * i), t.line_feed));
    return bits64(feeds);
}

} // namespace

TOLVAR_TARGET void TOLVAR_LOAD_AHEAD(PlainLines& lines, int count) {
    const LineTables tables = line_tables();
    for (int j = 0; j < count; ++j) {
        const int at = lines.window + 64 * j;
        const char* p = lines.data + at;
        lines.ahead[j] = masks_at(p, at + 64 < lines.size && p[64] == '\n', tables);
    }
}

#else

// Not built: byte by byte.
void TOLVAR_LOAD_AHEAD(PlainLines& lines, int count) {
    load_ahead_portable(lines, count);
}

#endif
