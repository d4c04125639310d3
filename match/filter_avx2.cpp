// The block filter's kernel for processors with AVX2: the stretch to mark is
// cut into stripes, each read by one lane, 16 of 16 bits or 32 of 8, so that
// one step of the automaton moves all of them along by a byte. A stripe begins
// span_bytes before the ends it answers for, which is as far back as a
// part's stretch can start, so the stripes together miss no end.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "match/filter.h"

#if TOLVAR_WITH_AVX2 && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

namespace {

constexpr int group = 16; // steps between two looks at the accepting bits

#define TOLVAR_AVX2 __attribute__((target("avx2")))

// The 16 bytes at stream[at, at + 16), with zeros for what lies outside
// [begin, end): a zero byte matches only characters without a class.
TOLVAR_AVX2 inline __m128i load_row(const unsigned char* stream, int begin, int end, int at) {
    if (at >= begin && at + 16 <= end)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + at));
    alignas(16) unsigned char row[16] = {};
    const int first = std::max(at, begin);
    const int last = std::min(at + 16, end);
    if (last > first)
        std::memcpy(row + (first - at), stream + first, static_cast<size_t>(last - first));
    return _mm_load_si128(reinterpret_cast<const __m128i*>(row));
}

// In each half apart: half h of x[t] gets byte t of half h of every row,
// byte s of it from row s.
TOLVAR_AVX2 inline void transpose(const __m256i (&r)[16], __m256i (&x)[16]) {
    __m256i a[16], b[16], c[16];
    for (std::size_t i = 0; i < 8; ++i) {
        a[2 * i] = _mm256_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm256_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    for (std::size_t q = 0; q < 4; ++q) { // rows 4q to 4q + 3
        const __m256i* s = a + 4 * q;
        __m256i* d = b + 4 * q;
        d[0] = _mm256_unpacklo_epi16(s[0], s[2]); // columns 0 to 3
        d[1] = _mm256_unpackhi_epi16(s[0], s[2]); // 4 to 7
        d[2] = _mm256_unpacklo_epi16(s[1], s[3]); // 8 to 11
        d[3] = _mm256_unpackhi_epi16(s[1], s[3]); // 12 to 15
    }
    for (std::size_t h = 0; h < 2; ++h) { // rows 8h to 8h + 7
        const __m256i* s = b + 8 * h;
        __m256i* d = c + 8 * h;
        for (std::size_t j = 0; j < 4; ++j) {
            d[2 * j] = _mm256_unpacklo_epi32(s[j], s[j + 4]);     // columns 4j, 4j + 1
            d[2 * j + 1] = _mm256_unpackhi_epi32(s[j], s[j + 4]); // 4j + 2, 4j + 3
        }
    }
    for (std::size_t i = 0; i < 8; ++i) {
        x[2 * i] = _mm256_unpacklo_epi64(c[i], c[i + 8]);
        x[2 * i + 1] = _mm256_unpackhi_epi64(c[i], c[i + 8]);
    }
}

// One step of every part's automaton in Shift-Or form: a 0 bit is a live
// state, so a shift brings in the start of a stretch at every byte. `add`
// doubles each lane, which shifts it left by one.
template <bool wide> TOLVAR_AVX2 inline __m256i shifted(__m256i v) {
    return wide ? _mm256_add_epi16(v, v) : _mm256_add_epi8(v, v);
}

template <bool wide, int errors>
TOLVAR_AVX2 inline void step(__m256i (&rows)[errors + 1], __m256i mismatch, bool skips,
                             __m256i keep) {
    __m256i previous = rows[0];
    __m256i next = _mm256_or_si256(shifted<wide>(previous), mismatch);
    if (skips)
        next = _mm256_blendv_epi8(next, previous, keep);
    rows[0] = next;
    for (int r = 1; r <= errors; ++r) {
        const __m256i old = rows[r];
        // A match, an extra byte, then a changed or a missing character.
        __m256i value = _mm256_and_si256(_mm256_or_si256(shifted<wide>(old), mismatch), previous);
        value = _mm256_and_si256(value, shifted<wide>(_mm256_and_si256(previous, rows[r - 1])));
        if (skips)
            value = _mm256_blendv_epi8(value, old, keep);
        rows[r] = value;
        previous = old;
    }
}

// Lanes of 16 bits (`wide`: 16 stripes) or of 8 (32 stripes).
template <bool wide, int parts, int errors>
TOLVAR_AVX2 bool run(const unsigned char* stream, int begin, int from, int to, bool skips,
                     const Pattern& p, std::uint8_t* marks) {
    constexpr int lanes = wide ? 16 : 32;
    // The nibble tables, complemented: a 0 bit where the byte may be the
    // character. Wide: the masks' low bytes in the lower half and their high
    // bytes in the upper; narrow: the same 8-bit masks in both halves.
    __m256i low[parts], high[parts], accept[parts];
    for (int part = 0; part < parts; ++part) {
        alignas(32) unsigned char l[32], h[32];
        for (int n = 0; n < 16; ++n) {
            const unsigned lo = ~static_cast<unsigned>(p.filter_low[part][n]);
            const unsigned hi = ~static_cast<unsigned>(p.filter_high[part][n]);
            l[n] = static_cast<unsigned char>(lo);
            h[n] = static_cast<unsigned char>(hi);
            l[n + 16] = static_cast<unsigned char>(wide ? lo >> 8 : lo);
            h[n + 16] = static_cast<unsigned char>(wide ? hi >> 8 : hi);
        }
        low[part] = _mm256_load_si256(reinterpret_cast<const __m256i*>(l));
        high[part] = _mm256_load_si256(reinterpret_cast<const __m256i*>(h));
        const unsigned last = 1u << (p.filter_length[part] - 1);
        accept[part] = wide ? _mm256_set1_epi16(static_cast<short>(last))
                            : _mm256_set1_epi8(static_cast<char>(last));
    }
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const __m256i high_nibble = _mm256_set1_epi8(0x0D); // bit 5 of the byte cleared
    const __m256i skip = _mm256_set1_epi8(static_cast<char>(0xFF));

    const int stripe = (to - from + lanes - 1) / lanes;
    // Every lane warms up over a whole span; the first one reads zeros
    // before `begin`.
    const int warm = filter_detail::span_bytes(p, skips);
    const int steps = (stripe + warm + group - 1) / group * group;
    int start[lanes]; // where each lane's reading begins
    for (int s = 0; s < lanes; ++s)
        start[s] = from + s * stripe - warm;

    __m256i rows[parts][errors + 1];
    for (int part = 0; part < parts; ++part)
        for (int r = 0; r <= errors; ++r) {
            const unsigned live = ~((1u << r) - 1);
            rows[part][r] = wide ? _mm256_set1_epi16(static_cast<short>(live))
                                 : _mm256_set1_epi8(static_cast<char>(live));
        }

    __m256i any = _mm256_setzero_si256(); // every byte read, ORed
    for (int t0 = 0; t0 < steps; t0 += group) {
        // Wide: x[t] has byte t of the 16 rows in both halves. Narrow: the
        // lower half for lanes 0 to 15, the upper for 16 to 31.
        __m256i x[16];
        const bool inside = start[0] + t0 >= begin && start[lanes - 1] + t0 + 16 <= to;
        const auto read_row = [&](int lane) __attribute__((target("avx2"))) {
            const int at = start[lane] + t0;
            return inside ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + at))
                          : load_row(stream, begin, to, at);
        };
        // Wide: each row in both halves, so each step's bytes come in both.
        __m256i in[16];
        for (int s = 0; s < 16; ++s)
            in[s] = wide ? _mm256_broadcastsi128_si256(read_row(s))
                         : _mm256_set_m128i(read_row(s + 16), read_row(s));
        transpose(in, x);
        for (int t = 0; t < 16; ++t)
            any = _mm256_or_si256(any, x[t]);
        __m256i seen[parts];
        for (int part = 0; part < parts; ++part)
            seen[part] = _mm256_set1_epi8(-1);
        for (int t = 0; t < group; ++t) {
            // The step's byte of every lane, folded and cut into nibbles.
            // Clearing bit 5, as the tables are made, folds ASCII letter
            // case; the skip byte is read as anything, and the step leaves
            // it out.
            const __m256i v = x[t];
            const __m256i lo = _mm256_and_si256(v, low_nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), high_nibble);
            __m256i keep = _mm256_setzero_si256();
            if (skips)
                keep = wide ? _mm256_cvtepi8_epi16(
                                  _mm_cmpeq_epi8(_mm256_castsi256_si128(v), _mm_set1_epi8(-1)))
                            : _mm256_cmpeq_epi8(v, skip);
            for (int part = 0; part < parts; ++part) {
                __m256i mismatch = _mm256_or_si256(_mm256_shuffle_epi8(low[part], lo),
                                                   _mm256_shuffle_epi8(high[part], hi));
                if (wide) {
                    // Low bytes of the masks in the lower half, high bytes
                    // in the upper: paired into the lanes of the stripes.
                    const __m256i paired = _mm256_permute4x64_epi64(mismatch, 0xD8);
                    mismatch = _mm256_unpacklo_epi8(paired, _mm256_bsrli_epi128(paired, 8));
                }
                step<wide, errors>(rows[part], mismatch, skips, keep);
                seen[part] = _mm256_and_si256(seen[part], rows[part][errors]);
            }
        }
        __m256i hits = _mm256_setzero_si256();
        for (int part = 0; part < parts; ++part)
            hits = _mm256_or_si256(hits, _mm256_andnot_si256(seen[part], accept[part]));
        if (_mm256_testz_si256(hits, hits))
            continue;
        const unsigned quiet = static_cast<unsigned>(
            _mm256_movemask_epi8(wide ? _mm256_cmpeq_epi16(hits, _mm256_setzero_si256())
                                      : _mm256_cmpeq_epi8(hits, _mm256_setzero_si256())));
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
    return _mm256_movemask_epi8(any) != 0;
}

using Run = bool (*)(const unsigned char*, int, int, int, bool, const Pattern&, std::uint8_t*);

constexpr int errors_max = filter_detail::vector_errors_max;

template <bool wide, int parts, int... errors>
constexpr std::array<Run, sizeof...(errors)> runs_of(std::integer_sequence<int, errors...>) {
    return {run<wide, parts, errors>...};
}

template <bool wide, int... parts>
constexpr std::array<std::array<Run, errors_max + 1>, sizeof...(parts)>
all_runs(std::integer_sequence<int, parts...>) {
    return {runs_of<wide, parts + 1>(std::make_integer_sequence<int, errors_max + 1>{})...};
}

// Indexed by parts less one, then errors. Narrow lanes take one part.
constexpr auto wide_runs = all_runs<true>(std::make_integer_sequence<int, filter_parts_max>{});
constexpr auto narrow_runs = all_runs<false>(std::make_integer_sequence<int, 1>{});

// Below this many ends the stripes' warming up outweighs what they share.
constexpr int striped_least = 1024;

} // namespace

namespace filter_detail {

bool mark_avx2(const unsigned char* stream, int begin, int from, int to, bool skips,
               const Pattern& p, std::uint8_t* marks) {
    if (to - from < striped_least || p.filter_errors > errors_max)
        return mark_portable(stream, begin, from, to, skips, p, marks);
    if (p.filter_lane_bits == 8)
        return narrow_runs[0][p.filter_errors](stream, begin, from, to, skips, p, marks);
    return wide_runs[p.filter_parts - 1][p.filter_errors](stream, begin, from, to, skips, p, marks);
}

} // namespace filter_detail

#else

namespace filter_detail {

bool mark_avx2(const unsigned char* stream, int begin, int from, int to, bool skips,
               const Pattern& p, std::uint8_t* marks) {
    return mark_portable(stream, begin, from, to, skips, p, marks);
}

} // namespace filter_detail

#endif
