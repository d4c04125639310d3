// The raw anchors' finder (raw_anchors.h), written once over the vector
// layer: included by one small file per vector width (raw_anchors_128.cpp,
// raw_anchors_avx2.cpp), which includes its layer (TOLVAR_LAYER and
// TOLVAR_TARGET where the build has it; byte by byte without) and names the
// finder, TOLVAR_RAW_FINDER. The raw_looked_bytes bytes from each
// position (and looked_from on) are looked up by their nibbles in the tables of the forms, a bit
// for each form in two sets of eight; where a form's bit stays standing, it
// is compared there. Most vectors of a block hold none.
#include "match/filter/filter.h"
#include "match/filter/raw_anchors.h"

#ifdef TOLVAR_LAYER

namespace {

using namespace TOLVAR_LAYER;

// The forms (a bit each, in one set of eight) that may have, as their byte
// k, each byte of v.
TOLVAR_TARGET inline Vec forms_of(Vec v, Vec low, Vec high) {
    const Vec nibble = bytes(0x0F);
    return and_(look_up(low, and_(v, nibble)), look_up(high, and_(shr16<4>(v), nibble)));
}

// The vectors' part of the finder, for forms in `sets` sets of eight:
// returns where it stopped.
template <int sets>
TOLVAR_TARGET int find_in_vectors(RawFilter& raw, const unsigned char* block, int from, int to,
                                  int size, const Pattern& p, std::uint8_t* marks) {
    const RawPlan& plan = raw.plan;
    Vec low[sets][raw_looked_bytes], high[sets][raw_looked_bytes];
    for (int set = 0; set < sets; ++set)
        for (int k = 0; k < raw_looked_bytes; ++k) {
            low[set][k] = table16(plan.low[set][k]);
            high[set][k] = table16(plan.high[set][k]);
        }
    const int looked = plan.looked_from;
    int q = from;
    for (; q + looked + width + raw_looked_bytes - 1 <= to; q += width) {
        Vec v[raw_looked_bytes];
        for (int k = 0; k < raw_looked_bytes; ++k)
            v[k] = load(block + q + looked + k);
        Vec c[sets];
        for (int set = 0; set < sets; ++set) {
            c[set] = forms_of(v[0], low[set][0], high[set][0]);
            for (int k = 1; k < raw_looked_bytes; ++k)
                c[set] = and_(c[set], forms_of(v[k], low[set][k], high[set][k]));
        }
        const Vec all = sets == 1 ? c[0] : or_(c[0], c[sets - 1]);
        unsigned bits = ~top_bits(eq8(all, zero()));
        if constexpr (width < 32)
            bits &= (1u << (width & 31)) - 1;
        if (bits == 0)
            continue;
        unsigned char found[sets][width];
        for (int set = 0; set < sets; ++set)
            store(found[set], c[set]);
        do {
            const int j = __builtin_ctz(bits);
            bits &= bits - 1;
            unsigned in = found[0][j];
            if constexpr (sets > 1)
                in |= static_cast<unsigned>(found[sets - 1][j]) << 8;
            for (; in != 0; in &= in - 1) {
                const int f = __builtin_ctz(in);
                if (filter_detail::raw_form_at(plan, block, q + j, to, f))
                    filter_detail::raw_hit(raw, block, size, q + j, f, p, marks);
            }
        } while (bits != 0);
    }
    return q;
}

} // namespace

namespace filter_detail {

TOLVAR_TARGET void TOLVAR_RAW_FINDER(RawFilter& raw, const unsigned char* block, int from, int to,
                                     int size, const Pattern& p, std::uint8_t* marks) {
    const int q = raw.plan.forms <= 8 ? find_in_vectors<1>(raw, block, from, to, size, p, marks)
                                      : find_in_vectors<2>(raw, block, from, to, size, p, marks);
    // The forms that start in the last few positions, byte by byte.
    find_raw_portable(raw, block, q, to, size, p, marks);
}

} // namespace filter_detail

#else

namespace filter_detail {

// Not built: byte by byte.
void TOLVAR_RAW_FINDER(RawFilter& raw, const unsigned char* block, int from, int to, int size,
                       const Pattern& p, std::uint8_t* marks) {
    find_raw_portable(raw, block, from, to, size, p, marks);
}

} // namespace filter_detail

#endif
