// The masks of line_masks.h, written once over the vector layer (match/vec/):
// included by one small file per vector width (line_masks_128.cpp,
// line_masks_avx2.cpp), which includes its layer (TOLVAR_LAYER and
// TOLVAR_TARGET where the build has it; byte by byte without) and names the
// loader, TOLVAR_LOAD_AHEAD. Where a mask of 64 bytes is cheap enough, the
// carriage returns and the other stops are found by compares too, rather
// than by a look at each byte of at most 26 (a branch that the tabs of a
// text keep missing).
#include <cstddef>

#include "match/lines/line_masks.h"

#ifdef TOLVAR_LAYER

namespace {

using namespace TOLVAR_LAYER;

// Where a mask of 64 bytes takes a movemask for each 16 bytes, the stops
// are cheaper looked at; NEON makes one from four vectors at once.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool stops_by_compare = width > 16;
#else
constexpr bool stops_by_compare = true;
#endif

} // namespace

TOLVAR_TARGET void TOLVAR_LOAD_AHEAD(PlainLines& lines, int count) {
    constexpr int n = 64 / width; // vectors a chunk
    const Vec line_feed = bytes('\n');
    const Vec highest = bytes(26); // Ctrl-Z too
    const Vec tab = bytes('\t');
    const Vec space = bytes(' ');
    const Vec four = bytes(4);
    const Vec carriage_return = bytes('\r');
    for (int j = 0; j < count; ++j) {
        const int at = lines.window + 64 * j;
        const char* p = lines.data + at;
        Bits64 feeds, low, blanks, returns, stops;
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            const Vec v = load(p + width * i);
            const Vec control = sub8(v, tab); // 0 to 4 for 9 to 13
            put_bits(feeds, i, eq8(v, line_feed));
            put_bits(low, i, at_most8(v, highest));
            put_bits(blanks, i, or_(at_most8(control, four), eq8(v, space)));
            if constexpr (stops_by_compare) {
                put_bits(returns, i, eq8(v, carriage_return));
                put_bits(stops, i, or_(eq8(v, zero()), eq8(v, highest)));
            }
        }
        const LineMasks masks{bits64(feeds), bits64(low), bits64(blanks)};
        const bool then_feed = at + 64 < lines.size && p[64] == '\n';
        if constexpr (stops_by_compare)
            lines.ahead[j] = chunk_masks_of(masks, bits64(returns), bits64(stops), then_feed);
        else
            lines.ahead[j] = chunk_masks(p, masks, then_feed);
    }
}

#else

// Not built: byte by byte.
void TOLVAR_LOAD_AHEAD(PlainLines& lines, int count) {
    load_ahead_portable(lines, count);
}

#endif
