// The block filter's stream, written once over the vector layer: included by
// one small file per vector width (stream_128.cpp, stream_avx2.cpp), which
// includes its layer (TOLVAR_LAYER and TOLVAR_TARGET where the build has it;
// code point by code point without) and names the maker (a StreamMaker of
// filter.h), TOLVAR_STREAM_MAKER.
// 32 bytes of UTF-8 (64 where they hold code points of three bytes), or
// `width` bytes of code page 437 at a time become the stream bytes the
// kernels read, where they are ASCII, code page 437 or UTF-8 of code points
// of two and three bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "match/filter/filter.h"

#ifdef TOLVAR_LAYER

namespace {

using namespace TOLVAR_LAYER;

using filter_detail::skip_byte;

constexpr int per = 32 / width; // vectors of 32 bytes of UTF-8
// Text of three-byte characters goes 64 bytes at a time, in per64 vectors,
// with a bit of a Mask for each byte.
constexpr int per64 = 64 / width;
using Mask = std::uint64_t;

// 0xFF in each byte of v that is first to last, else 0.
TOLVAR_TARGET inline Vec bytes_in(Vec v, unsigned char first, unsigned char last) {
    const Vec off = sub8(v, bytes(first));
    return eq8(min8(off, bytes(static_cast<unsigned char>(last - first))), off);
}

// 0xFF in each byte of v that is a UTF-8 continuation byte, else 0.
TOLVAR_TARGET inline Vec continuations(Vec v) {
    return eq8(and_(v, bytes(0xC0)), bytes(0x80));
}

// The bits of top_bits of the vectors v[0, per), in turn.
TOLVAR_TARGET inline unsigned top_bits_of(const Vec (&v)[per]) {
    unsigned bits = 0;
    for (std::ptrdiff_t h = 0; h < per; ++h)
        bits |= top_bits(v[h]) << width * h;
    return bits;
}

// The same of the vectors v[0, per64).
TOLVAR_TARGET inline Mask top_bits_of(const Vec (&v)[per64]) {
    Mask bits = 0;
    for (std::ptrdiff_t h = 0; h < per64; ++h)
        bits |= Mask{top_bits(v[h])} << width * h;
    return bits;
}

// The quick pair of none: the "leads" it matches, 0x80 and 0x81, are
// continuations, the first of which in any 32 bytes follows no such byte,
// so that stream_quick_pair takes no byte of 0x80 or above with it.
constexpr unsigned char no_quick_pair = 0x80;

// The stream bytes of the 128 code points of the two lead bytes of a pair,
// as look_up128 reads them, and the pair's even lead (0 for none yet);
// `quick` is that lead too when none of the 128 is a combining mark, else
// no_quick_pair.
struct PairTable {
    Table128 table;
    unsigned char pair;
    unsigned char quick;
};

// The table of the pair of lead byte l.
TOLVAR_TARGET inline const Table128& table_of(PairTable& cache, unsigned char l, const Pattern& p) {
    const auto pair = static_cast<unsigned char>(l & 0xFE);
    if (cache.pair != pair) {
        const unsigned char* codes = p.filter_stream_bmp + ((pair & 0x1F) << 6);
        make_table128(cache.table, codes);
        cache.pair = pair;
        cache.quick = std::memchr(codes, skip_byte, 128) == nullptr ? pair : no_quick_pair;
    }
    return cache.table;
}

// Lead bytes of code points of two and of three bytes (c & 0xF0 is 0xE0).
constexpr unsigned char lead2_first = 0xC2, lead2_last = 0xDF;
constexpr unsigned char lead3_first = 0xE0, lead3_last = 0xEF;

// Into made, the stream bytes of the code points of two bytes that end in
// the N vectors from i where `ends` is 0xFF, their bits `pending`, from
// each one's pair of leads (`pair_of`) and place in its pair's table
// (`index`); returns the bits of the skip bytes among them: combining marks.
// For the 32 bytes of stream_utf8_32 (N is per, M unsigned) and the 64 of
// stream_utf8_64 (per64, Mask).
template <std::ptrdiff_t N, typename M>
TOLVAR_TARGET inline M look_up_pairs(Vec (&made)[N], const Vec (&ends)[N], const Vec (&pair_of)[N],
                                     const Vec (&index)[N], M pending, const unsigned char* block,
                                     int i, const Pattern& p, PairTable& cache) {
    // Text in one script mostly has the leads of one pair, as Cyrillic has
    // D0 and D1: one turn of the loop.
    const M conts = pending;
    while (pending != 0) {
        const unsigned char l = block[i - 1 + __builtin_ctzll(pending)];
        const Table128& table = table_of(cache, l, p);
        const Vec pair = bytes(static_cast<unsigned char>(l & 0xFE));
        Vec after[N];
        for (std::ptrdiff_t h = 0; h < N; ++h) {
            after[h] = and_(ends[h], eq8(pair_of[h], pair));
            made[h] = select(after[h], made[h], look_up128(table, index[h]));
        }
        pending &= ~top_bits_of(after);
    }
    Vec skipped[N];
    for (std::ptrdiff_t h = 0; h < N; ++h)
        skipped[h] = eq8(made[h], bytes(skip_byte));
    return conts & top_bits_of(skipped);
}

// Each continuation's lead is the byte before it: the code point's place in
// the table of its lead's pair is bit 0 of the lead, then the continuation's
// low 6 bits. `now` holds the bytes from i, `previous` those from i - 1.
TOLVAR_TARGET inline void pairs_of(Vec& pair_of, Vec& index, Vec previous, Vec now) {
    pair_of = and_(previous, bytes(0xFE));
    index = or_(and_(shl16<6>(previous), bytes(0x40)), and_(now, bytes(0x3F)));
}

// look_up_pairs over the 64 bytes from i. Text of kana and kanji has no
// code point of two bytes, and no cost here.
TOLVAR_TARGET inline Mask look_up_twos(Vec (&made)[per64], const Vec (&ends)[per64], Mask pending,
                                       const unsigned char* block, int i, const Pattern& p,
                                       PairTable& cache) {
    if (pending == 0)
        return 0;
    Vec pair_of[per64], index[per64];
    for (std::ptrdiff_t h = 0; h < per64; ++h)
        pairs_of(pair_of[h], index[h], load(block + i - 1 + width * h),
                 load(block + i + width * h));
    return look_up_pairs(made, ends, pair_of, index, pending, block, i, p, cache);
}

// stream_utf8_32 where every lead in the 32 bytes, and the one before them
// if any, is of the pair cache.quick: the look-up of every byte in that
// pair's table, with no branch on how many there are, as text with accents
// leaves that number to chance, and no combining mark to look for. False,
// with nothing written, for any other bytes (ASCII alone is taken).
[[gnu::always_inline]] TOLVAR_TARGET inline bool
stream_quick_pair(const Vec (&v)[per], unsigned high, unsigned carry, unsigned char* out,
                  const unsigned char* block, int i, const PairTable& cache) {
    const Vec pair = bytes(cache.quick);
    Vec previous[per], cont[per], lead[per];
    for (std::ptrdiff_t h = 0; h < per; ++h) {
        previous[h] = load(block + i - 1 + width * h);
        cont[h] = continuations(v[h]);
        lead[h] = eq8(and_(v[h], bytes(0xFE)), pair);
    }
    Vec after[per];
    for (std::ptrdiff_t h = 0; h < per; ++h)
        after[h] = eq8(and_(previous[h], bytes(0xFE)), pair);
    // Each continuation after a lead of the pair and each after such a lead
    // a continuation; every other byte ASCII.
    const unsigned conts = top_bits_of(cont);
    const unsigned afters = top_bits_of(after);
    if (conts != afters || (afters & 1) != carry || (conts | top_bits_of(lead)) != high)
        return false;
    for (std::ptrdiff_t h = 0; h < per; ++h) {
        Vec pair_of, index;
        pairs_of(pair_of, index, previous[h], v[h]);
        const Vec made = select(lead[h], v[h], bytes(skip_byte));
        store(out + width * h, select(cont[h], made, look_up128(cache.table, index)));
    }
    return true;
}

// 32 bytes of the stream from i >= 1; false, with nothing written, when they
// need stream_utf8_64 or the portable maker (code points of three
// bytes or more, bytes that are no UTF-8, a combining mark that starts the
// 32 bytes or a line or follows another mark). A code point of two bytes may
// start at the last byte: it is a skip byte, and the next 32 bytes (or the
// caller) finish it. So the steps do not wait on each other. The vectors are
// made alike, with few branches, as text with accents leaves a branch on
// each to chance. `quick`: stream_quick_pair is tried first; `before`
// holds the high bits (top_bits_of) of the 32 bytes before, and is given
// those of these.
[[gnu::always_inline]] TOLVAR_TARGET inline bool stream_utf8_32(BlockFilter& f,
                                                                const unsigned char* block, int i,
                                                                const Pattern& p, PairTable& cache,
                                                                bool quick, unsigned& before) {
    Vec v[per];
    for (std::ptrdiff_t h = 0; h < per; ++h)
        v[h] = load(block + i + width * h);
    unsigned char* out = f.stream + i;
    const unsigned high = top_bits_of(v);
    // A lead byte ending the 32 bytes before: its continuation comes first.
    const unsigned carry = block[i - 1] >= lead2_first && block[i - 1] <= lead2_last ? 1 : 0;
    const unsigned high_before = before;
    before = high;
    if (quick) {
        // ASCII after ASCII, as long stretches of text in other scripts go:
        // in accented text, a branch seldom taken.
        if ((high | high_before) == 0) {
            for (std::ptrdiff_t h = 0; h < per; ++h)
                store(out + width * h, v[h]);
            return true;
        }
        if (stream_quick_pair(v, high, carry, out, block, i, cache))
            return true;
    }
    if (high == 0) {
        if (carry != 0)
            return false;
        for (std::ptrdiff_t h = 0; h < per; ++h)
            store(out + width * h, v[h]);
        return true;
    }
    Vec cont[per], lead[per], made[per], pair_of[per], index[per];
    for (std::ptrdiff_t h = 0; h < per; ++h) {
        cont[h] = continuations(v[h]);
        lead[h] = bytes_in(v[h], 0xC2, 0xDF);
        made[h] = select(lead[h], v[h], bytes(skip_byte));
        pairs_of(pair_of[h], index[h], load(block + i - 1 + width * h), v[h]);
    }
    const unsigned conts = top_bits_of(cont);
    const unsigned leads = top_bits_of(lead);
    if ((conts | leads) != high || conts != ((leads << 1) | carry))
        return false; // a continuation without its lead, or the other way
    if (conts == 0) {
        for (std::ptrdiff_t h = 0; h < per; ++h)
            store(out + width * h, made[h]);
        return true;
    }
    // Combining marks: skip bytes at a continuation. One after a character
    // of one or two bytes belongs to it; the others are the portable maker's.
    const unsigned marks = look_up_pairs(made, cont, pair_of, index, conts, block, i, p, cache);
    for (unsigned m = marks; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m); // the mark's continuation; its lead at k - 1
        if (k <= 1 || block[i + k - 2] == '\n' || (marks >> (k - 2) & 1) != 0)
            return false;
    }
    for (std::ptrdiff_t h = 0; h < per; ++h)
        store(out + width * h, made[h]);
    return true;
}

// Where a run of stretches of 32 bytes from i, each made by stream_utf8_32,
// ends, and whether the one there failed (else it ended at `need` or after,
// or where 32 bytes from there pass `size`). Not inlined, so that the
// constants of its loop are made once for the run, not once a stretch.
struct Run32 {
    int end;
    bool failed;
};
__attribute__((noinline)) TOLVAR_TARGET Run32 stream_utf8_32s(BlockFilter& f,
                                                              const unsigned char* block, int i,
                                                              int size, int need, const Pattern& p,
                                                              PairTable& cache) {
    // The first 32 bytes go without the quick pair's test: text of
    // characters of three bytes comes here after each of its other ways,
    // and passes no more of them.
    unsigned before = 0;
    if (i < need && i + 32 <= size) {
        if (!stream_utf8_32(f, block, i, p, cache, false, before))
            return {i, true};
        i += 32;
    }
    for (; i < need && i + 32 <= size; i += 32)
        if (!stream_utf8_32(f, block, i, p, cache, true, before))
            return {i, true};
    return {i, false};
}

#include "match/filter/stream_threes_body.h"

// `width` bytes of a code page 437 stream: letters of 0x80 to 0xAF become
// their class's capital; a byte that may start a UTF-8 character is marked.
TOLVAR_TARGET void stream_cp437(BlockFilter& f, const unsigned char* block, int size, int i,
                                const Vec* rows_of) {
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
                      look_up(rows_of[r], low));
    store(out, made);
    const Vec lead = bytes_in(v, 0xC2, 0xF4);
    unsigned before = top_bits(continuations(v)) >> 1;
    if (i + width < size && (block[i + width] & 0xC0) == 0x80)
        before |= 1u << (width - 1);
    for (unsigned starts = top_bits(lead) & before; starts != 0; starts &= starts - 1)
        f.marks[(i + __builtin_ctz(starts)) >> filter_mark_shift] = 1;
}

} // namespace

namespace filter_detail {

TOLVAR_TARGET int TOLVAR_STREAM_MAKER(BlockFilter& f, const unsigned char* block, int size,
                                      int from, int need, const Pattern& p) {
    int i = from;
    if (f.reading == FilterReading::cp437) {
        unsigned char table[3][16];
        Vec tables[3];
        for (int r = 0; r < 3; ++r) {
            for (int n = 0; n < 16; ++n)
                table[r][n] = cp437_stream_byte(static_cast<unsigned char>(0x80 + 16 * r + n));
            tables[r] = table16(table[r]);
        }
        for (; i < need && i + width <= size; i += width)
            stream_cp437(f, block, size, i, tables);
        return i < need ? make_stream_portable(f, block, size, i, need, p) : i;
    }
    // The start of a code point that the last bytes made left open, else `at`.
    const auto open_start = [&](int at) {
        if (at > from && block[at - 1] >= lead2_first && block[at - 1] <= lead3_last)
            return at - 1;
        if (at - 1 > from && (block[at - 2] & 0xF0) == 0xE0 && (block[at - 1] & 0xC0) == 0x80)
            return at - 2;
        return at;
    };
    // Zeroed, table and all: no lead byte is 0, and no compiler then takes
    // the table for one read before it is made.
    PairTable cache{};
    cache.quick = no_quick_pair;
    PlainTables plain_tables;
    make_plain_tables(plain_tables, p);
    // Whether the last 64 bytes held a code point of three bytes: the next
    // then likely do too, and go to stream_utf8_64 at once.
    bool threes = false;
    while (i < need) {
        if (i > 0) {
            if (!threes && i + 32 <= size) {
                const Run32 run = stream_utf8_32s(f, block, i, size, need, p, cache);
                i = run.end;
                if (!run.failed)
                    continue;
            }
            if (i + 64 <= size) {
                const Run64 run =
                    stream_utf8_64s(f, block, i, size, need, p, cache, plain_tables, threes);
                i = run.end;
                if (!run.failed)
                    continue;
            }
        }
        threes = false;
        i = make_stream_portable(f, block, size, open_start(i), std::min(need, i + 32), p);
    }
    // On to the end of the last code point.
    const int open = open_start(i);
    return open < i ? make_stream_portable(f, block, size, open, i, p) : i;
}

} // namespace filter_detail

#else

namespace filter_detail {

// Not built: code point by code point.
int TOLVAR_STREAM_MAKER(BlockFilter& f, const unsigned char* block, int size, int from, int need,
                        const Pattern& p) {
    return make_stream_portable(f, block, size, from, need, p);
}

} // namespace filter_detail

#endif
