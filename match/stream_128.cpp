// The block filter's stream in vectors of 128 bits (vec128.h): 32 bytes of
// UTF-8 or 16 of code page 437 at a time become the stream bytes the kernels
// read, where they are ASCII, code page 437 or UTF-8 of code points of two
// bytes, as in stream_avx2.cpp.
#include <algorithm>
#include <cstring>

#include "match/filter.h"
#include "match/vec128.h"

#if TOLVAR_VEC128

namespace {

using namespace vec128;
using filter_detail::skip_byte;

// 0xFF in each byte of v that is first to last, else 0.
TOLVAR_128 inline Vec bytes_in(Vec v, unsigned char first, unsigned char last) {
    const Vec off = sub8(v, bytes(first));
    return eq8(min8(off, bytes(static_cast<unsigned char>(last - first))), off);
}

// 0xFF in each byte of v that is a UTF-8 continuation byte, else 0.
TOLVAR_128 inline Vec continuations(Vec v) {
    return eq8(and_(v, bytes(0xC0)), bytes(0x80));
}

// The stream bytes of the 128 code points of the two lead bytes of a pair,
// as look_up128 reads them, and the pair's even lead (0 for none yet).
struct PairTable {
    Table128 table;
    unsigned char pair;
};

// The table of the pair of lead byte l.
TOLVAR_128 inline const Table128& table_of(PairTable& cache, unsigned char l, const Pattern& p) {
    const auto pair = static_cast<unsigned char>(l & 0xFE);
    if (cache.pair != pair) {
        make_table128(cache.table, p.filter_stream_bmp + ((pair & 0x1F) << 6));
        cache.pair = pair;
    }
    return cache.table;
}

// 32 bytes of the stream from i >= 1, as stream_utf8_32 in stream_avx2.cpp
// makes them, in two vectors: false, with nothing written, when they need
// the portable maker. Both vectors are made alike, with few branches, as
// text with accents leaves a branch on each half to chance.
TOLVAR_128 bool stream_utf8_32(BlockFilter& f, const unsigned char* block, int i, const Pattern& p,
                               PairTable& cache) {
    const Vec v[2] = {load(block + i), load(block + i + 16)};
    unsigned char* out = f.stream + i;
    const unsigned high = top_bits(v[0]) | top_bits(v[1]) << 16;
    // A lead byte ending the 32 bytes before: its continuation comes first.
    const unsigned carry = block[i - 1] >= 0xC2 && block[i - 1] <= 0xDF ? 1 : 0;
    if (high == 0) {
        if (carry != 0)
            return false;
        store(out, v[0]);
        store(out + 16, v[1]);
        return true;
    }
    Vec cont[2], made[2], pair_of[2], index[2];
    unsigned conts = 0, leads = 0;
    for (std::size_t h = 0; h < 2; ++h) {
        cont[h] = continuations(v[h]);
        const Vec lead = bytes_in(v[h], 0xC2, 0xDF);
        conts |= top_bits(cont[h]) << 16 * h;
        leads |= top_bits(lead) << 16 * h;
        made[h] = select(lead, v[h], bytes(skip_byte));
        // Each continuation's lead is the byte before it: the code point's
        // place in the table of its lead's pair is bit 0 of the lead, then
        // the continuation's low 6 bits.
        const Vec previous = load(block + i - 1 + 16 * h);
        pair_of[h] = and_(previous, bytes(0xFE));
        index[h] = or_(and_(shl16<6>(previous), bytes(0x40)), and_(v[h], bytes(0x3F)));
    }
    if ((conts | leads) != high || conts != ((leads << 1) | carry))
        return false; // a continuation without its lead, or the other way
    // Text in one script mostly has the leads of one pair, as Cyrillic has
    // D0 and D1: one turn of the loop.
    for (unsigned pending = conts; pending != 0;) {
        const unsigned char l = block[i - 1 + __builtin_ctz(pending)];
        const Table128& table = table_of(cache, l, p);
        const Vec pair = bytes(static_cast<unsigned char>(l & 0xFE));
        unsigned done = 0;
        for (std::size_t h = 0; h < 2; ++h) {
            const Vec after = and_(cont[h], eq8(pair_of[h], pair));
            done |= top_bits(after) << 16 * h;
            made[h] = select(after, made[h], look_up128(table, index[h]));
        }
        pending &= ~done;
    }
    // Combining marks: skip bytes at a continuation. One after a character
    // of one or two bytes belongs to it; the others are the portable maker's.
    const unsigned marks = conts & (top_bits(eq8(made[0], bytes(skip_byte))) |
                                    top_bits(eq8(made[1], bytes(skip_byte))) << 16);
    for (unsigned m = marks; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m); // the mark's continuation; its lead at k - 1
        if (k <= 1 || block[i + k - 2] == '\n' || (marks >> (k - 2) & 1) != 0)
            return false;
    }
    store(out, made[0]);
    store(out + 16, made[1]);
    return true;
}

// 16 bytes of a code page 437 stream: letters of 0x80 to 0xAF become their
// class's capital; a byte that may start a UTF-8 character is marked.
TOLVAR_128 void stream_cp437_16(BlockFilter& f, const unsigned char* block, int size, int i,
                                const Vec* rows) {
    const Vec v = load(block + i);
    unsigned char* out = f.stream + i;
    if (!any_top(v)) {
        store(out, v);
        return;
    }
    const Vec low = and_(v, bytes(0x0F));
    const Vec nibble = and_(shr16<4>(v), bytes(0x0F));
    const Vec above = bytes(0xB0); // no letters there
    Vec made = select(eq8(max8(v, above), v), v, bytes(filter_detail::stream_classless));
    for (int r = 0; r < 3; ++r)
        made = select(eq8(nibble, bytes(static_cast<unsigned char>(8 + r))), made,
                      look_up(rows[r], low));
    store(out, made);
    const Vec lead = bytes_in(v, 0xC2, 0xF4);
    unsigned before = top_bits(continuations(v)) >> 1;
    if (i + 16 < size && (block[i + 16] & 0xC0) == 0x80)
        before |= 1u << 15;
    for (unsigned starts = top_bits(lead) & before; starts != 0; starts &= starts - 1)
        f.marks[(i + __builtin_ctz(starts)) >> filter_mark_shift] = 1;
}

} // namespace

namespace filter_detail {

TOLVAR_128 int make_stream_128(BlockFilter& f, const unsigned char* block, int size, int from,
                               int need, const Pattern& p) {
    int i = from;
    if (f.reading == FilterReading::cp437) {
        alignas(16) unsigned char table[3][16];
        Vec tables[3];
        for (int r = 0; r < 3; ++r) {
            for (int n = 0; n < 16; ++n)
                table[r][n] = cp437_stream_byte(static_cast<unsigned char>(0x80 + 16 * r + n));
            tables[r] = load(table[r]);
        }
        for (; i < need && i + 16 <= size; i += 16)
            stream_cp437_16(f, block, size, i, tables);
        return i < need ? make_stream_portable(f, block, size, i, need, p) : i;
    }
    // Zeroed, table and all: no lead byte is 0, and no compiler then takes
    // the table for one read before it is made.
    PairTable cache{};
    while (i < need) {
        if (i > 0 && i + 32 <= size && stream_utf8_32(f, block, i, p, cache)) {
            i += 32;
            continue;
        }
        // The lead byte of a code point that the last 32 bytes left open.
        const bool open = i > from && block[i - 1] >= 0xC2 && block[i - 1] <= 0xDF;
        i = make_stream_portable(f, block, size, open ? i - 1 : i, std::min(need, i + 32), p);
    }
    // On to the end of the last code point.
    const bool open = i > from && block[i - 1] >= 0xC2 && block[i - 1] <= 0xDF;
    return open ? make_stream_portable(f, block, size, i - 1, i, p) : i;
}

} // namespace filter_detail

#else

namespace filter_detail {

int make_stream_128(BlockFilter& f, const unsigned char* block, int size, int from, int need,
                    const Pattern& p) {
    return make_stream_portable(f, block, size, from, need, p);
}

} // namespace filter_detail

#endif
