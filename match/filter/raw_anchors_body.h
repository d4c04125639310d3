// The raw anchors' finder (raw_anchors.h), written once over the vector
// layer: included by one small file per vector width (raw_anchors_128.cpp,
// raw_anchors_avx2.cpp), which includes its layer (TOLVAR_LAYER and
// TOLVAR_TARGET where the build has it; byte by byte without) and names the
// finder, TOLVAR_RAW_FINDER. The raw_looked_bytes bytes from each
// position (and looked_from on) are looked up by their nibbles in the tables of the forms, a bit
// for each form in two sets of eight; where a form's bit stays standing, it
// is compared there. Most vectors of a block hold none.
#include <algorithm>

#include "match/filter/filter.h"
#include "match/filter/raw_anchors.h"
#include "match/filter/raw_walk.h"

#ifdef TOLVAR_LAYER

namespace {

using namespace TOLVAR_LAYER;

#include "match/filter/buckets_body.h"

// Vectors looked at before the forms found in them are tried: the look
// at each vector then takes no branch on what it found (about a fifth of
// the vectors of kana hold a form), and keeps its tables in registers.
constexpr int raw_batch = 256;

// The forms found in one vector: its position, the positions of it where
// a form's bits stand, and those bits.
template <int sets> struct RawFound {
    int q;
    unsigned bits;
    unsigned char forms[sets][width];
};

// Looks at `vectors` vectors from q on with the tables: the forms found
// into found[0, n), n returned. Every vector is written, and kept if it
// holds a form, without a branch on what it holds: where about a fifth of
// the vectors hold one (kana), no branch would be told in advance.
template <int sets>
TOLVAR_TARGET inline int look_at_vectors(const unsigned char* block, int q, int vectors, int offset,
                                         const Vec (&low_tables)[sets][raw_looked_bytes],
                                         const Vec (&high_tables)[sets][raw_looked_bytes],
                                         RawFound<sets>* found) {
    constexpr int looked = raw_looked_bytes;
    int n = 0;
    for (int v = 0; v < vectors; ++v, q += width) {
        Vec c[sets];
        for (int set = 0; set < sets; ++set) {
            c[set] = buckets_of<false>(load(block + q + offset), low_tables[set][0],
                                       high_tables[set][0]);
            for (int k = 1; k < looked; ++k)
                c[set] = and_(c[set], buckets_of<false>(load(block + q + offset + k),
                                                        low_tables[set][k], high_tables[set][k]));
        }
        const Vec all = sets == 1 ? c[0] : or_(c[0], c[sets - 1]);
        unsigned bits = ~top_bits(eq8(all, zero()));
        if constexpr (width < 32)
            bits &= (1u << (width & 31)) - 1;
        found[n].q = q;
        found[n].bits = bits;
        for (int set = 0; set < sets; ++set)
            store(found[n].forms[set], c[set]);
        n += bits != 0 ? 1 : 0;
    }
    return n;
}

// raw_hit for the form f found at `at`, unless the finders pass over it:
// in a line already let through, or turned down from a few bytes.
[[gnu::always_inline]] inline void try_form(RawFilter& raw, const unsigned char* block, int at,
                                            int to, int size, int f, const Pattern& p,
                                            std::uint8_t* marks) {
    if (at >= raw.line_end && filter_detail::raw_form_at(raw.plan, block, at, to, f) &&
        filter_detail::raw_may_hit(raw.plan, block, size, at, f, p))
        filter_detail::raw_hit(raw, block, size, at, f, p, marks);
}

// The vectors' part of the finder where forms are thick, for forms in
// `sets` sets of eight: returns where it stopped, the vectors that held a
// form in `held`. As find_buckets (buckets_body.h) with the plan's tables,
// but the forms found in up to raw_batch vectors at a time are tried after
// those vectors are looked at, in the order of q.
template <int sets>
TOLVAR_TARGET int find_in_batches(RawFilter& raw, const unsigned char* block, int from, int to,
                                  int size, const Pattern& p, std::uint8_t* marks, int& held) {
    const RawPlan& plan = raw.plan;
    constexpr int looked = raw_looked_bytes;
    const int offset = plan.looked_from;
    Vec low_tables[sets][looked], high_tables[sets][looked];
    for (int set = 0; set < sets; ++set)
        for (int k = 0; k < looked; ++k) {
            low_tables[set][k] = table16(plan.low[set][k]);
            high_tables[set][k] = table16(plan.high[set][k]);
        }
    RawFound<sets> found[raw_batch];
    int q = from;
    while (q + offset + width + looked - 1 <= to) {
        const int vectors = std::min(raw_batch, (to - (q + offset + looked - 1)) / width);
        const int n =
            look_at_vectors<sets>(block, q, vectors, offset, low_tables, high_tables, found);
        q += vectors * width;
        held += n;
        for (int i = 0; i < n; ++i) {
            const RawFound<sets>& in_vector = found[i];
            for (unsigned bits = in_vector.bits; bits != 0; bits &= bits - 1) {
                const int j = __builtin_ctz(bits);
                unsigned forms = in_vector.forms[0][j];
                if constexpr (sets > 1)
                    forms |= static_cast<unsigned>(in_vector.forms[sets - 1][j]) << 8;
                for (; forms != 0; forms &= forms - 1)
                    try_form(raw, block, in_vector.q + j, to, size, __builtin_ctz(forms), p, marks);
            }
        }
    }
    return q;
}

// The same where forms are few: each is tried as it is found, the forms
// found counted in `held` (at least the vectors that held one).
template <int sets>
TOLVAR_TARGET int find_in_vectors(RawFilter& raw, const unsigned char* block, int from, int to,
                                  int size, const Pattern& p, std::uint8_t* marks, int& held) {
    const RawPlan& plan = raw.plan;
    Vec any = zero(); // unused: the bytes are not all below 0x80
    return find_buckets<sets, raw_looked_bytes, false>(
        block, from, to, plan.looked_from, plan.low, plan.high, any, [&](int q, int f) {
            ++held;
            try_form(raw, block, q, to, size, f, p, marks);
        });
}

} // namespace

namespace filter_detail {

TOLVAR_TARGET void TOLVAR_RAW_FINDER(RawFilter& raw, const unsigned char* block, int from, int to,
                                     int size, const Pattern& p, std::uint8_t* marks) {
    // Forms thick in the last look are likely thick in this one.
    int held = 0;
    const bool one_set = raw.plan.forms <= 8;
    const int q = raw.thick ? one_set
                                  ? find_in_batches<1>(raw, block, from, to, size, p, marks, held)
                                  : find_in_batches<2>(raw, block, from, to, size, p, marks, held)
                  : one_set ? find_in_vectors<1>(raw, block, from, to, size, p, marks, held)
                            : find_in_vectors<2>(raw, block, from, to, size, p, marks, held);
    raw.thick = held * 8 * width >= q - from && q > from;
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
