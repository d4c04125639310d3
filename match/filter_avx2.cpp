// The block filter's kernel for processors with AVX2: the stretch to mark is
// cut into sixteen stripes, each read by one 16-bit lane, so that one step
// of the automaton moves all sixteen along by a byte. A stripe begins
// filter_span bytes before the ends it answers for, which is as far back as a
// part's stretch can start, so the stripes together miss no end.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "match/filter.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

constexpr int lanes = 16;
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

// x[t] gets byte t of every row: byte s of x[t] is byte t of row s.
TOLVAR_AVX2 inline void transpose(const __m128i (&r)[16], __m128i (&x)[16]) {
    __m128i a[16], b[16], c[16];
    for (int i = 0; i < 8; ++i) {
        a[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    for (int q = 0; q < 4; ++q) { // rows 4q to 4q + 3
        const __m128i* s = a + 4 * q;
        __m128i* d = b + 4 * q;
        d[0] = _mm_unpacklo_epi16(s[0], s[2]); // columns 0 to 3
        d[1] = _mm_unpackhi_epi16(s[0], s[2]); // 4 to 7
        d[2] = _mm_unpacklo_epi16(s[1], s[3]); // 8 to 11
        d[3] = _mm_unpackhi_epi16(s[1], s[3]); // 12 to 15
    }
    for (int h = 0; h < 2; ++h) { // rows 8h to 8h + 7
        const __m128i* s = b + 8 * h;
        __m128i* d = c + 8 * h;
        for (int j = 0; j < 4; ++j) {
            d[2 * j] = _mm_unpacklo_epi32(s[j], s[j + 4]);     // columns 4j, 4j + 1
            d[2 * j + 1] = _mm_unpackhi_epi32(s[j], s[j + 4]); // 4j + 2, 4j + 3
        }
    }
    for (int i = 0; i < 8; ++i) {
        x[2 * i] = _mm_unpacklo_epi64(c[i], c[i + 8]);
        x[2 * i + 1] = _mm_unpackhi_epi64(c[i], c[i + 8]);
    }
}

struct Tables {
    __m256i low;    // the part's low nibble table: low bytes, then high bytes
    __m256i high;   // the same for the high nibble
    __m256i accept; // the bit of the part's last character
};

template <int parts, int errors>
TOLVAR_AVX2 void run(const unsigned char* stream, int begin, int from, int to, bool skips,
                     const Pattern& p, std::uint8_t* marks) {
    Tables tables[parts];
    for (int part = 0; part < parts; ++part) {
        alignas(32) unsigned char low[32], high[32];
        for (int n = 0; n < 16; ++n) {
            low[n] = static_cast<unsigned char>(p.filter_low[part][n]);
            low[n + 16] = static_cast<unsigned char>(p.filter_low[part][n] >> 8);
            high[n] = static_cast<unsigned char>(p.filter_high[part][n]);
            high[n + 16] = static_cast<unsigned char>(p.filter_high[part][n] >> 8);
        }
        tables[part].low = _mm256_load_si256(reinterpret_cast<const __m256i*>(low));
        tables[part].high = _mm256_load_si256(reinterpret_cast<const __m256i*>(high));
        tables[part].accept =
            _mm256_set1_epi16(static_cast<short>(1u << (p.filter_length[part] - 1)));
    }
    const __m256i one = _mm256_set1_epi16(1);
    const __m128i fold = _mm_set1_epi8(static_cast<char>(0xDF));
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i skip = _mm_set1_epi8(static_cast<char>(0xFF));

    const int stripe = (to - from + lanes - 1) / lanes;
    // Every lane warms up over a whole span; the first one reads zeros
    // before `begin`.
    const int warm = p.filter_span;
    const int steps = (stripe + warm + group - 1) / group * group;
    int start[lanes]; // where each lane's reading begins
    for (int s = 0; s < lanes; ++s)
        start[s] = from + s * stripe - warm;

    __m256i rows[parts][errors + 1];
    for (int part = 0; part < parts; ++part)
        for (int r = 0; r <= errors; ++r)
            rows[part][r] = _mm256_set1_epi16(static_cast<short>((1u << r) - 1));

    for (int t0 = 0; t0 < steps; t0 += group) {
        __m128i in[16], x[16];
        for (int s = 0; s < lanes; ++s)
            in[s] = load_row(stream, begin, to, start[s] + t0);
        transpose(in, x);
        __m256i seen[parts];
        for (int part = 0; part < parts; ++part)
            seen[part] = _mm256_setzero_si256();
        for (int t = 0; t < group; ++t) {
            const __m128i v = x[t];
            const __m128i folded = _mm_and_si128(v, fold);
            const __m256i lo = _mm256_broadcastsi128_si256(_mm_and_si128(folded, nibble));
            const __m256i hi =
                _mm256_broadcastsi128_si256(_mm_and_si128(_mm_srli_epi16(folded, 4), nibble));
            __m256i keep = _mm256_setzero_si256();
            if (skips)
                keep = _mm256_cvtepi8_epi16(_mm_cmpeq_epi8(v, skip));
            for (int part = 0; part < parts; ++part) {
                // Low bytes of the masks in the lower half, high bytes in the
                // upper, then paired into the 16-bit lanes of the stripes.
                const __m256i halves = _mm256_and_si256(_mm256_shuffle_epi8(tables[part].low, lo),
                                                        _mm256_shuffle_epi8(tables[part].high, hi));
                const __m256i paired = _mm256_permute4x64_epi64(halves, 0xD8);
                const __m256i b = _mm256_unpacklo_epi8(paired, _mm256_bsrli_epi128(paired, 8));
                __m256i* row = rows[part];
                __m256i previous = row[0];
                __m256i next =
                    _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(previous, 1), one), b);
                if (skips)
                    next = _mm256_blendv_epi8(next, previous, keep);
                row[0] = next;
                for (int r = 1; r <= errors; ++r) {
                    const __m256i old = row[r];
                    __m256i value =
                        _mm256_and_si256(_mm256_or_si256(_mm256_slli_epi16(old, 1), one), b);
                    value = _mm256_or_si256(value, previous);
                    value = _mm256_or_si256(
                        value,
                        _mm256_or_si256(_mm256_slli_epi16(_mm256_or_si256(previous, row[r - 1]), 1),
                                        one));
                    if (skips)
                        value = _mm256_blendv_epi8(value, old, keep);
                    row[r] = value;
                    previous = old;
                }
                seen[part] = _mm256_or_si256(seen[part], row[errors]);
            }
        }
        __m256i hits = _mm256_setzero_si256();
        for (int part = 0; part < parts; ++part)
            hits = _mm256_or_si256(hits, _mm256_and_si256(seen[part], tables[part].accept));
        if (_mm256_testz_si256(hits, hits))
            continue;
        const unsigned quiet = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi16(hits, _mm256_setzero_si256())));
        for (int s = 0; s < lanes; ++s) {
            if ((quiet >> (2 * s) & 1) != 0)
                continue;
            const int first = std::max(start[s] + t0, from);
            const int last = std::min(start[s] + t0 + group, to);
            for (int c = first >> filter_mark_shift;
                 first < last && c <= (last - 1) >> filter_mark_shift; ++c)
                marks[c] = 1;
        }
    }
}

using Run = void (*)(const unsigned char*, int, int, int, bool, const Pattern&, std::uint8_t*);

template <int parts, int... errors>
constexpr std::array<Run, sizeof...(errors)> runs_of(std::integer_sequence<int, errors...>) {
    return {run<parts, errors>...};
}

constexpr int errors_max = 3;

template <int... parts>
constexpr std::array<std::array<Run, errors_max + 1>, sizeof...(parts)>
all_runs(std::integer_sequence<int, parts...>) {
    return {runs_of<parts + 1>(std::make_integer_sequence<int, errors_max + 1>{})...};
}

constexpr auto runs = all_runs(std::make_integer_sequence<int, filter_parts_max>{});

// Below this many ends the stripes' warming up outweighs what they share.
constexpr int striped_least = 1024;

} // namespace

namespace filter_detail {

void mark_avx2(const unsigned char* stream, int begin, int from, int to, bool skips,
               const Pattern& p, std::uint8_t* marks) {
    if (to - from < striped_least || p.filter_errors > errors_max) {
        mark_portable(stream, begin, from, to, skips, p, marks);
        return;
    }
    runs[p.filter_parts - 1][p.filter_errors](stream, begin, from, to, skips, p, marks);
}

} // namespace filter_detail

#else

namespace filter_detail {

void mark_avx2(const unsigned char* stream, int begin, int from, int to, bool skips,
               const Pattern& p, std::uint8_t* marks) {
    mark_portable(stream, begin, from, to, skips, p, marks);
}

} // namespace filter_detail

#endif
