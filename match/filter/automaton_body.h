// The block filter's striped kernel, written once over the vector layer:
// included by one small file per vector width (automaton_128.cpp over
// vec128.h, automaton_avx2.cpp over vec256.h), which includes its layer
// (TOLVAR_LAYER and TOLVAR_TARGET where the build has it; byte by byte
// without) and names the kernel, TOLVAR_KERNEL. The stretch to mark is
// cut into stripes, each read by one lane, width / 2 of 16 bits or width of
// 8, so that one step of the automaton moves all of them along by a byte. A
// stripe begins span_bytes before the ends it answers for, which is as far
// back as a part's stretch can start, so the stripes together miss no end.
// The layer's rearranging works in halves of 16 bytes, as AVX2 does: each
// half holds stripes of its own, read from rows of their own.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "match/filter/filter.h"

#ifdef TOLVAR_LAYER

namespace {

using namespace TOLVAR_LAYER;

constexpr int group = 16; // steps between two looks at the accepting bits

// The 16 bytes at stream[at, at + 16), with zeros for what lies outside
// [begin, end) (a zero byte matches only characters without a class): the
// stream itself where it holds them all, else `row` made so.
inline const unsigned char* row_at(const unsigned char* stream, int begin, int end, int at,
                                   unsigned char (&row)[16]) {
    if (at >= begin && at + 16 <= end)
        return stream + at;
    std::memset(row, 0, sizeof row);
    const int first = std::max(at, begin);
    const int last = std::min(at + 16, end);
    if (last > first)
        std::memcpy(row + (first - at), stream + first, static_cast<size_t>(last - first));
    return row;
}

// The rows of 16 bytes of a group of steps from stream[start[s] + t0] on for
// each stripe s, as row_at makes them (`inside`: all in [begin, end)): row s
// in in[s], and where a vector holds two, row s + lanes / 2 in its half 1.
// The stripes start `stripe` bytes apart.
template <int n, int lanes>
TOLVAR_TARGET inline void read_rows(Vec (&in)[n], const unsigned char* stream, int begin, int end,
                                    const int (&start)[lanes], std::ptrdiff_t stripe, int t0,
                                    bool inside) {
    constexpr int apart = lanes / rows;
    static_assert(n * rows == lanes);
    if (inside) {
        // One pointer a half, moved on by a stripe a row: no address is read
        // from `start`.
        const unsigned char* low = stream + start[0] + t0;
        const unsigned char* high = low + (rows > 1 ? apart * stripe : 0);
        for (int s = 0; s < n; ++s, low += stripe, high += stripe)
            in[s] = load_rows(low, high);
        return;
    }
    unsigned char staged[lanes][16];
    const unsigned char* at[lanes];
    for (int s = 0; s < lanes; ++s)
        at[s] = row_at(stream, begin, end, start[s] + t0, staged[s]);
    for (int s = 0; s < n; ++s)
        in[s] = load_rows(at[s], at[rows > 1 ? s + apart : s]);
}

// The first three rounds of a transpose of n rows, 8 or 16, in each half:
// for 8, half h of c[k] gets byte 2k of half h of every row, then byte
// 2k + 1, byte s of each eight from row s; for 16, c[i] and c[i + 8] hold
// columns 2i and 2i + 1 of rows 0 to 7 and 8 to 15 so.
template <int n> TOLVAR_TARGET inline void zip_rows(const Vec (&r)[n], Vec (&c)[n]) {
    Vec a[n], b[n];
    for (std::size_t i = 0; i < n / 2; ++i) {
        a[2 * i] = zip_low8(r[2 * i], r[2 * i + 1]);      // columns 0 to 7
        a[2 * i + 1] = zip_high8(r[2 * i], r[2 * i + 1]); // 8 to 15
    }
    for (std::size_t q = 0; q < n / 4; ++q) { // rows 4q to 4q + 3
        const Vec* s = a + 4 * q;
        Vec* d = b + 4 * q;
        d[0] = zip_low16(s[0], s[2]);  // columns 0 to 3
        d[1] = zip_high16(s[0], s[2]); // 4 to 7
        d[2] = zip_low16(s[1], s[3]);  // 8 to 11
        d[3] = zip_high16(s[1], s[3]); // 12 to 15
    }
    for (std::size_t h = 0; h < n / 8; ++h) { // rows 8h to 8h + 7
        const Vec* s = b + 8 * h;
        Vec* d = c + 8 * h;
        for (std::size_t j = 0; j < 4; ++j) {
            d[2 * j] = zip_low32(s[j], s[j + 4]);      // columns 4j, 4j + 1
            d[2 * j + 1] = zip_high32(s[j], s[j + 4]); // 4j + 2, 4j + 3
        }
    }
}

// 16 rows in each half: byte s of half h of x[t] gets byte t of half h of
// row s.
TOLVAR_TARGET inline void transpose16(const Vec (&r)[16], Vec (&x)[16]) {
    Vec c[16];
    zip_rows(r, c);
    for (std::size_t i = 0; i < 8; ++i) {
        x[2 * i] = zip_low64(c[i], c[i + 8]);
        x[2 * i + 1] = zip_high64(c[i], c[i + 8]);
    }
}

// The rows ORed together: the steps' bytes are theirs, rearranged. Once a
// group in lanes of 16 bits, so that their steps, which hold more than the
// registers, keep none for it (in lanes of 8 it measured no better).
template <int n> TOLVAR_TARGET inline Vec any_of(const Vec (&rows)[n]) {
    Vec a = rows[0];
    for (int s = 1; s < n; ++s)
        a = or_(a, rows[s]);
    return a;
}

// One step of every part's automaton in Shift-Or form: a 0 bit is a live
// state, so a shift brings in the start of a stretch at every byte. `add`
// doubles each lane, which shifts it left by one.
template <bool wide> TOLVAR_TARGET inline Vec shifted(Vec v) {
    return wide ? add16(v, v) : add8(v, v);
}

// `ups` are the rows shifted, each made once a step: for the row's own next
// step and for the step of the row after it.
template <bool wide, int errors>
TOLVAR_TARGET inline void step(Vec (&rows)[errors + 1], Vec (&ups)[errors + 1], Vec mismatch,
                               bool skips, Vec keep) {
    Vec previous = rows[0];
    Vec previous_up = ups[0];
    Vec next = or_(previous_up, mismatch);
    if (skips)
        next = select(keep, next, previous);
    rows[0] = next;
    Vec next_up = shifted<wide>(next);
    ups[0] = next_up;
    for (int r = 1; r <= errors; ++r) {
        const Vec old = rows[r];
        const Vec old_up = ups[r];
        // A match, an extra byte, then a changed or a missing character.
        Vec value = and_(and_(or_(old_up, mismatch), previous), and_(previous_up, next_up));
        if (skips)
            value = select(keep, value, old);
        rows[r] = value;
        previous = old;
        previous_up = old_up;
        next_up = shifted<wide>(value);
        ups[r] = next_up;
    }
}

// The nibble tables of a part, from its words `lo` and `hi` by nibble:
// their low bytes in `low` and `high`, their high bytes in `low_up` and
// `high_up`.
TOLVAR_TARGET inline void nibble_tables(const unsigned (&lo)[16], const unsigned (&hi)[16],
                                        Vec& low, Vec& high, Vec& low_up, Vec& high_up) {
    unsigned char l[16], h[16], lu[16], hu[16];
    for (int n = 0; n < 16; ++n) {
        l[n] = static_cast<unsigned char>(lo[n]);
        h[n] = static_cast<unsigned char>(hi[n]);
        lu[n] = static_cast<unsigned char>(lo[n] >> 8);
        hu[n] = static_cast<unsigned char>(hi[n] >> 8);
    }
    low = table16(l);
    high = table16(h);
    low_up = table16(lu);
    high_up = table16(hu);
}

#include "match/filter/automaton_deltas_body.h"

// Lanes of 16 bits (`wide`: width / 2 stripes) or of 8 (width stripes).
// `skips` stays a value here: as a parameter of the template it doubled the
// code and cost the texts of lanes of 8 bits instructions (measured).
template <bool wide, int parts, int errors>
TOLVAR_TARGET bool run_rows(const unsigned char* stream, int begin, int from, int to, bool skips,
                            const FilterPlan& p, std::uint8_t* marks) {
    constexpr int lanes = wide ? width / 2 : width;
    // The nibble tables, complemented: a 0 bit where the byte may be the
    // character; wide, apart for the masks' low and high bytes.
    Vec low[parts], high[parts], low_up[parts], high_up[parts], accept[parts];
    for (int part = 0; part < parts; ++part) {
        unsigned lo[16], hi[16];
        for (int n = 0; n < 16; ++n) {
            lo[n] = ~static_cast<unsigned>(p.filter_low[part][n]);
            hi[n] = ~static_cast<unsigned>(p.filter_high[part][n]);
        }
        nibble_tables(lo, hi, low[part], high[part], low_up[part], high_up[part]);
        const unsigned last = 1u << (p.filter_length[part] - 1);
        accept[part] = wide ? halves(static_cast<std::uint16_t>(last))
                            : bytes(static_cast<unsigned char>(last));
    }
    const Vec low_nibble = bytes(0x0F);
    const Vec high_nibble = bytes(0x0D); // bit 5 of the byte cleared
    const Vec skip = bytes(0xFF);

    const int stripe = (to - from + lanes - 1) / lanes;
    // Every lane warms up over a whole span; the first one reads zeros
    // before `begin`.
    const int warm = filter_detail::span_bytes(p, skips);
    const int steps = (stripe + warm + group - 1) / group * group;
    int start[lanes]; // where each lane's reading begins
    for (int s = 0; s < lanes; ++s)
        start[s] = from + s * stripe - warm;

    Vec rows_of[parts][errors + 1], ups_of[parts][errors + 1];
    for (int part = 0; part < parts; ++part)
        for (int r = 0; r <= errors; ++r) {
            const unsigned live = ~((1u << r) - 1);
            rows_of[part][r] = wide ? halves(static_cast<std::uint16_t>(live))
                                    : bytes(static_cast<unsigned char>(live));
            ups_of[part][r] = shifted<wide>(rows_of[part][r]);
        }

    Vec any = zero(); // every byte read, ORed
    for (int t0 = 0; t0 < steps; t0 += group) {
        const bool inside = start[0] + t0 >= begin && start[lanes - 1] + t0 + 16 <= to;
        Vec seen[parts];
        for (int part = 0; part < parts; ++part)
            seen[part] = bytes(0xFF);
        // The step's byte of every lane, folded and cut into nibbles.
        // Clearing bit 5, as the tables are made, folds ASCII letter case;
        // the skip byte is read as anything, and the step leaves it out.
        if constexpr (wide) {
            // Two steps a vector: the masks' low bytes and high bytes, looked
            // up apart, pair into the lanes of the stripes.
            Vec in[8], y[8];
            read_rows(in, stream, begin, to, start, stripe, t0, inside);
            any = or_(any, any_of(in));
            zip_rows(in, y); // so one look-up serves two steps
            for (int k = 0; k < group / 2; ++k) {
                const Vec v = y[k];
                const Vec lo = and_(v, low_nibble);
                const Vec hi = and_(shr16<4>(v), high_nibble);
                Vec keep_even = zero(), keep_odd = zero();
                if (skips) {
                    const Vec skipped = eq8(v, skip);
                    keep_even = zip_low8(skipped, skipped);
                    keep_odd = zip_high8(skipped, skipped);
                }
                for (int part = 0; part < parts; ++part) {
                    const Vec down = or_(look_up(low[part], lo), look_up(high[part], hi));
                    const Vec up = or_(look_up(low_up[part], lo), look_up(high_up[part], hi));
                    step<wide, errors>(rows_of[part], ups_of[part], zip_low8(down, up), skips,
                                       keep_even);
                    seen[part] = and_(seen[part], rows_of[part][errors]);
                    step<wide, errors>(rows_of[part], ups_of[part], zip_high8(down, up), skips,
                                       keep_odd);
                    seen[part] = and_(seen[part], rows_of[part][errors]);
                }
            }
        } else {
            Vec in[16], x[16];
            read_rows(in, stream, begin, to, start, stripe, t0, inside);
            transpose16(in, x);
            // Four steps a round: fewer instructions a byte, and, unlike
            // all sixteen, no slower for the code's size (measured).
#pragma GCC unroll 4
            for (int t = 0; t < group; ++t) {
                const Vec v = x[t];
                any = or_(any, v);
                const Vec lo = and_(v, low_nibble);
                const Vec hi = and_(shr16<4>(v), high_nibble);
                const Vec keep = skips ? eq8(v, skip) : zero();
                for (int part = 0; part < parts; ++part) {
                    const Vec mismatch = or_(look_up(low[part], lo), look_up(high[part], hi));
                    step<wide, errors>(rows_of[part], ups_of[part], mismatch, skips, keep);
                    seen[part] = and_(seen[part], rows_of[part][errors]);
                }
            }
        }
        Vec hits = zero();
        for (int part = 0; part < parts; ++part)
            hits = or_(hits, and_not(accept[part], seen[part]));
        if (is_zero(hits))
            continue;
        const unsigned quiet = top_bits(wide ? eq16(hits, zero()) : eq8(hits, zero()));
        for (int s = 0; s < lanes; ++s) {
            if ((quiet >> (wide ? 2 * s : s) & 1) != 0)
                continue;
            const int first = std::max(start[s] + t0, from);
            const int last = std::min(start[s] + t0 + group, to);
            for (int c = first >> filter_mark_shift;
                 first < last && c <= (last - 1) >> filter_mark_shift; ++c)
                marks[c] = 1;
        }
    }
    return any_top(any);
}

// The most errors in lanes of 16 bits: the form that costs the same
// whatever the errors, with `skips` a parameter of its template.
template <int parts>
TOLVAR_TARGET bool run_deltas_of(const unsigned char* stream, int begin, int from, int to,
                                 bool skips, const FilterPlan& p, std::uint8_t* marks) {
    return skips ? run_deltas<parts, true>(stream, begin, from, to, p, marks)
                 : run_deltas<parts, false>(stream, begin, from, to, p, marks);
}

using Run = bool (*)(const unsigned char*, int, int, int, bool, const FilterPlan&, std::uint8_t*);

constexpr int errors_max = filter_detail::vector_errors_max;

// The kernel for a shape, taken straight, with no call between.
template <bool wide, int parts, int errors> constexpr Run run_for() {
    if constexpr (wide && errors == errors_max)
        return run_deltas_of<parts>;
    else
        return run_rows<wide, parts, errors>;
}

template <bool wide, int parts, int... errors>
constexpr std::array<Run, sizeof...(errors)> runs_of(std::integer_sequence<int, errors...>) {
    return {run_for<wide, parts, errors>()...};
}

template <bool wide, int... parts>
constexpr std::array<std::array<Run, errors_max + 1>, sizeof...(parts)>
all_runs(std::integer_sequence<int, parts...>) {
    return {runs_of<wide, parts + 1>(std::make_integer_sequence<int, errors_max + 1>{})...};
}

// Indexed by parts less one, then errors. Narrow lanes take one part.
constexpr auto wide_runs = all_runs<true>(std::make_integer_sequence<int, filter_parts_max>{});
constexpr auto narrow_runs = all_runs<false>(std::make_integer_sequence<int, 1>{});

using filter_detail::striped_least;

} // namespace

namespace filter_detail {

// The kernel's promise (Kernel), in stripes where there are enough ends,
// else byte by byte.
bool TOLVAR_KERNEL(const unsigned char* stream, int begin, int from, int to, bool skips,
                   const FilterPlan& p, std::uint8_t* marks) {
    if (to - from < striped_least || p.filter_errors > errors_max)
        return mark_portable(stream, begin, from, to, skips, p, marks);
    if (p.filter_lane_bits == 8)
        return narrow_runs[0][p.filter_errors](stream, begin, from, to, skips, p, marks);
    return wide_runs[p.filter_parts - 1][p.filter_errors](stream, begin, from, to, skips, p, marks);
}

} // namespace filter_detail

#else

namespace filter_detail {

// Not built: byte by byte.
bool TOLVAR_KERNEL(const unsigned char* stream, int begin, int from, int to, bool skips,
                   const FilterPlan& p, std::uint8_t* marks) {
    return mark_portable(stream, begin, from, to, skips, p, marks);
}

} // namespace filter_detail

#endif
