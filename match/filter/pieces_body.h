// The piece finder (pieces.h), written once over the vector layer: included
// by one small file per vector width (pieces_128.cpp, pieces_avx2.cpp),
// which includes its layer (TOLVAR_LAYER and TOLVAR_TARGET where the build
// has it; byte by byte without) and names the finder, TOLVAR_FINDER. Each
// byte is looked up by its nibbles in the tables of the pieces' first three
// characters, a bit for each piece in two sets of eight; where the three
// bytes from a position on leave a piece's bit standing, it is compared
// there.
#include <cstring>

#include "match/filter/filter.h"
#include "match/filter/pieces.h"

#ifdef TOLVAR_LAYER

namespace {

using namespace TOLVAR_LAYER;

// The pieces (a bit each, in one set of eight) that may have, as their character k, each byte of v.
TOLVAR_TARGET inline Vec buckets_of(Vec v, Vec low, Vec high) {
    const Vec nibble = bytes(0x0F);
    return and_(look_up(low, and_(v, nibble)), look_up(high, and_(shr16<4>(v), nibble)));
}

} // namespace

namespace filter_detail {

TOLVAR_TARGET bool TOLVAR_FINDER(const unsigned char* block, int from, int to, int size,
                                 const PiecePlan& plan, std::uint8_t* need) {
    Vec low[2][3], high[2][3];
    for (int set = 0; set < 2; ++set)
        for (int k = 0; k < 3; ++k) {
            low[set][k] = table16(plan.low[set][k]);
            high[set][k] = table16(plan.high[set][k]);
        }
    Vec any = zero();
    int q = from;
    // Three loads a step, the last two bytes further on: all within [from, to).
    for (; q + width + 2 <= to; q += width) {
        const Vec v0 = load(block + q);
        const Vec v1 = load(block + q + 1);
        const Vec v2 = load(block + q + 2);
        any = or_(any, v0);
        Vec c[2];
        for (int set = 0; set < 2; ++set)
            c[set] = and_(and_(buckets_of(v0, low[set][0], high[set][0]),
                               buckets_of(v1, low[set][1], high[set][1])),
                          buckets_of(v2, low[set][2], high[set][2]));
        unsigned bits = ~top_bits(eq8(or_(c[0], c[1]), zero()));
        if constexpr (width < 32)
            bits &= (1u << width) - 1;
        if (bits == 0)
            continue;
        unsigned char found[2][width];
        store(found[0], c[0]);
        store(found[1], c[1]);
        do {
            const int j = __builtin_ctz(bits);
            bits &= bits - 1;
            for (unsigned in = found[0][j] | found[1][j] << 8; in != 0; in &= in - 1) {
                const int i = __builtin_ctz(in);
                if (piece_at(block, q + j, to, plan, i))
                    need_around(need, q + j, size, plan, i, filter_mark_shift);
            }
        } while (bits != 0);
    }
    // The last few positions, each piece in turn.
    unsigned char high_seen = 0;
    for (; q < to; ++q) {
        high_seen |= block[q];
        for (int i = 0; i < plan.count; ++i)
            if (piece_at(block, q, to, plan, i))
                need_around(need, q, size, plan, i, filter_mark_shift);
    }
    return any_top(any) || high_seen >= 0x80;
}

} // namespace filter_detail

#else

namespace filter_detail {

// Not built: byte by byte.
bool TOLVAR_FINDER(const unsigned char* block, int from, int to, int size, const PiecePlan& plan,
                   std::uint8_t* need) {
    return find_pieces_portable(block, from, to, size, plan, need);
}

} // namespace filter_detail

#endif
