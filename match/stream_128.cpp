// The block filter's stream in vectors of 128 bits (vec128.h): 16 bytes of
// the block at a time become the stream bytes the kernels read, where they
// are ASCII, code page 437 or UTF-8 of code points of two bytes, as in
// stream_avx2.cpp.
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

// b where bit 7 of each byte of `chooser` is set, else a.
TOLVAR_128 inline Vec choose(Vec chooser, Vec a, Vec b) {
    return select(high_bytes(chooser), a, b);
}

// The stream bytes of the 64 code points of lead byte l for the
// continuations of v: four rows of 16, looked up by the continuation's low
// nibble (`low`) and chosen by its bits 4 and 5 (at bit 7 of bit4, bit5).
TOLVAR_128 inline Vec look_up_lead(unsigned char l, Vec low, Vec bit4, Vec bit5, const Pattern& p) {
    const unsigned char* rows = p.filter_stream_bmp + ((l & 0x1F) << 6);
    const Vec r0 = look_up(load(rows), low);
    const Vec r1 = look_up(load(rows + 16), low);
    const Vec r2 = look_up(load(rows + 32), low);
    const Vec r3 = look_up(load(rows + 48), low);
    return choose(bit5, choose(bit4, r0, r1), choose(bit4, r2, r3));
}

// 16 bytes of the stream from i >= 1, as stream_utf8_32 in stream_avx2.cpp
// makes 32: false, with nothing written, when they need the portable maker.
TOLVAR_128 bool stream_utf8_16(BlockFilter& f, const unsigned char* block, int i,
                               const Pattern& p) {
    const Vec v = load(block + i);
    unsigned char* out = f.stream + i;
    const unsigned high = top_bits(v);
    // A lead byte ending the 16 bytes before: its continuation comes first.
    const unsigned carry = block[i - 1] >= 0xC2 && block[i - 1] <= 0xDF ? 1 : 0;
    if (high == 0) {
        if (carry != 0)
            return false;
        store(out, v);
        return true;
    }
    const Vec cont = continuations(v);
    const Vec lead = bytes_in(v, 0xC2, 0xDF);
    const unsigned conts = top_bits(cont);
    const unsigned leads = top_bits(lead);
    if ((conts | leads) != high || conts != (((leads << 1) | carry) & 0xFFFF))
        return false; // a continuation without its lead, or the other way
    const Vec previous = load(block + i - 1);
    const Vec low = and_(v, bytes(0x0F));
    // Bits 4 and 5 of each byte moved to bit 7, where the choices read them.
    const Vec bit4 = shl16<3>(v);
    const Vec bit5 = shl16<2>(v);
    Vec made = select(lead, v, bytes(skip_byte));
    if (conts == 0) {
        store(out, made);
        return true;
    }
    // Each continuation's lead is the byte before it. Text in one script
    // mostly has the two leads of one pair, as Cyrillic has D0 and D1: both
    // are looked up, and bit 0 of the lead chooses.
    const unsigned char pair = block[i - 1 + __builtin_ctz(conts)] & 0xFE;
    const unsigned paired = top_bits(eq8(and_(previous, bytes(0xFE)), bytes(pair)));
    if ((paired & conts) == conts) {
        const Vec unit =
            choose(shl16<7>(previous), look_up_lead(pair, low, bit4, bit5, p),
                   look_up_lead(static_cast<unsigned char>(pair | 1), low, bit4, bit5, p));
        made = select(cont, made, unit);
    } else {
        // Each lead byte in turn.
        for (unsigned pending = conts; pending != 0;) {
            const unsigned char l = block[i - 1 + __builtin_ctz(pending)];
            const Vec after = and_(cont, eq8(previous, bytes(l)));
            pending &= ~top_bits(after);
            made = select(after, made, look_up_lead(l, low, bit4, bit5, p));
        }
    }
    // Combining marks: skip bytes at a continuation. One after a character
    // of one or two bytes belongs to it; the others are the portable maker's.
    const unsigned marks = conts & top_bits(eq8(made, bytes(skip_byte)));
    for (unsigned m = marks; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m); // the mark's continuation; its lead at k - 1
        if (k <= 1 || block[i + k - 2] == '\n' || (marks >> (k - 2) & 1) != 0)
            return false;
    }
    store(out, made);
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
    while (i < need) {
        if (i > 0 && i + 16 <= size && stream_utf8_16(f, block, i, p)) {
            i += 16;
            continue;
        }
        // The lead byte of a code point that the last 16 bytes left open.
        const bool open = i > from && block[i - 1] >= 0xC2 && block[i - 1] <= 0xDF;
        i = make_stream_portable(f, block, size, open ? i - 1 : i, std::min(need, i + 16), p);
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
