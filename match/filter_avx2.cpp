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

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

constexpr int group = 16; // steps between two looks at the accepting bits

using filter_detail::skip_byte;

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

constexpr int errors_max = 3;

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

// 0xFF in each byte of v that is first to last, else 0.
TOLVAR_AVX2 inline __m256i bytes_in(__m256i v, unsigned char first, unsigned char last) {
    const __m256i off = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(first)));
    return _mm256_cmpeq_epi8(
        _mm256_min_epu8(off, _mm256_set1_epi8(static_cast<char>(last - first))), off);
}

// 0xFF in each byte of v that is a UTF-8 continuation byte, else 0.
TOLVAR_AVX2 inline __m256i continuations(__m256i v) {
    return _mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xC0))),
                             _mm256_set1_epi8(static_cast<char>(0x80)));
}

// 32 bytes of the stream from i >= 1; false, with nothing written, when they
// need the portable maker (code points of three bytes or more, bytes that are
// no UTF-8, a combining mark that starts the 32 bytes or a line or follows
// another mark). A code point of two bytes may start at the last byte: it is
// a skip byte, and the next 32 bytes (or the caller) finish it. So the steps
// do not wait on each other.
TOLVAR_AVX2 bool stream_utf8_32(BlockFilter& f, const unsigned char* block, int i,
                                const Pattern& p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
    unsigned char* out = f.stream + i;
    const unsigned high = static_cast<unsigned>(_mm256_movemask_epi8(v));
    // A lead byte ending the 32 bytes before: its continuation comes first.
    const unsigned carry = block[i - 1] >= 0xC2 && block[i - 1] <= 0xDF ? 1 : 0;
    if (high == 0) {
        if (carry != 0)
            return false;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
        return true;
    }
    const __m256i cont = continuations(v);
    const __m256i lead = bytes_in(v, 0xC2, 0xDF);
    const unsigned conts = static_cast<unsigned>(_mm256_movemask_epi8(cont));
    const unsigned leads = static_cast<unsigned>(_mm256_movemask_epi8(lead));
    if ((conts | leads) != high || conts != ((leads << 1) | carry))
        return false; // a continuation without its lead, or the other way
    const __m256i previous = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i - 1));
    const __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
    // Bits 4 and 5 of each byte moved to bit 7, where the blends read them.
    const __m256i bit4 = _mm256_slli_epi16(v, 3);
    const __m256i bit5 = _mm256_slli_epi16(v, 2);
    __m256i made = _mm256_blendv_epi8(v, _mm256_set1_epi8(static_cast<char>(skip_byte)), lead);
    if (conts == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), made);
        return true;
    }
    // The stream bytes of the 64 code points of one lead byte are four rows
    // of 16, looked up by the continuation's low nibble and chosen by its
    // bits 4 and 5.
    const auto look_up = [&](unsigned char l) __attribute__((target("avx2"))) {
        const unsigned char* rows = p.filter_stream_bmp + ((l & 0x1F) << 6);
        __m256i looked[4];
        for (std::size_t g = 0; g < 4; ++g)
            looked[g] = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(
                                                reinterpret_cast<const __m128i*>(rows + 16 * g))),
                                            low);
        return _mm256_blendv_epi8(_mm256_blendv_epi8(looked[0], looked[1], bit4),
                                  _mm256_blendv_epi8(looked[2], looked[3], bit4), bit5);
    };
    // Each continuation's lead is the byte before it. Text in one script
    // mostly has the two leads of one pair, as Cyrillic has D0 and D1: both
    // are looked up, and bit 0 of the lead chooses.
    const unsigned char pair = block[i - 1 + __builtin_ctz(conts)] & 0xFE;
    const unsigned paired = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(previous, _mm256_set1_epi8(static_cast<char>(0xFE))),
                          _mm256_set1_epi8(static_cast<char>(pair)))));
    if ((paired & conts) == conts) {
        const __m256i unit =
            _mm256_blendv_epi8(look_up(pair), look_up(pair | 1), _mm256_slli_epi16(previous, 7));
        made = _mm256_blendv_epi8(made, unit, cont);
    } else {
        // Each lead byte in turn.
        for (unsigned pending = conts; pending != 0;) {
            const unsigned char l = block[i - 1 + __builtin_ctz(pending)];
            const __m256i value = _mm256_set1_epi8(static_cast<char>(l));
            const __m256i after = _mm256_and_si256(cont, _mm256_cmpeq_epi8(previous, value));
            pending &= ~static_cast<unsigned>(_mm256_movemask_epi8(after));
            made = _mm256_blendv_epi8(made, look_up(l), after);
        }
    }
    // Combining marks: skip bytes at a continuation. One after a character
    // of one or two bytes belongs to it; the others are the portable maker's.
    const unsigned marks = conts & static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                                       made, _mm256_set1_epi8(static_cast<char>(skip_byte)))));
    for (unsigned m = marks; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m); // the mark's continuation; its lead at k - 1
        if (k <= 1 || block[i + k - 2] == '\n' || (marks >> (k - 2) & 1) != 0)
            return false;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), made);
    return true;
}

// 32 bytes of a code page 437 stream: letters of 0x80 to 0xAF become their
// class's capital; a byte that may start a UTF-8 character is marked.
TOLVAR_AVX2 void stream_cp437_32(BlockFilter& f, const unsigned char* block, int size, int i,
                                 const __m256i* rows) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
    unsigned char* out = f.stream + i;
    if (_mm256_movemask_epi8(v) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
        return;
    }
    const __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
    const __m256i nibble = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
    __m256i made = v;
    const __m256i above = _mm256_set1_epi8(static_cast<char>(0xB0)); // no letters there
    made = _mm256_blendv_epi8(made,
                              _mm256_set1_epi8(static_cast<char>(filter_detail::stream_classless)),
                              _mm256_cmpeq_epi8(_mm256_max_epu8(v, above), v));
    for (int r = 0; r < 3; ++r)
        made = _mm256_blendv_epi8(
            made, _mm256_shuffle_epi8(rows[r], low),
            _mm256_cmpeq_epi8(nibble, _mm256_set1_epi8(static_cast<char>(8 + r))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), made);
    const __m256i lead = bytes_in(v, 0xC2, 0xF4);
    unsigned before = static_cast<unsigned>(_mm256_movemask_epi8(continuations(v))) >> 1;
    if (i + 32 < size && (block[i + 32] & 0xC0) == 0x80)
        before |= 1u << 31;
    for (unsigned starts = static_cast<unsigned>(_mm256_movemask_epi8(lead)) & before; starts != 0;
         starts &= starts - 1)
        f.marks[(i + __builtin_ctz(starts)) >> filter_mark_shift] = 1;
}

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

TOLVAR_AVX2 int make_stream_avx2(BlockFilter& f, const unsigned char* block, int size, int from,
                                 int need, const Pattern& p) {
    int i = from;
    if (f.reading == FilterReading::cp437) {
        alignas(32) unsigned char table[3][32];
        __m256i tables[3];
        for (int r = 0; r < 3; ++r) {
            for (int n = 0; n < 16; ++n)
                table[r][n] = table[r][n + 16] =
                    cp437_stream_byte(static_cast<unsigned char>(0x80 + 16 * r + n));
            tables[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(table[r]));
        }
        for (; i < need && i + 32 <= size; i += 32)
            stream_cp437_32(f, block, size, i, tables);
        return i < need ? make_stream_portable(f, block, size, i, need, p) : i;
    }
    // The lead byte of a code point that the last 32 bytes left open.
    const auto open_lead = [&](int at) {
        return at > from && block[at - 1] >= 0xC2 && block[at - 1] <= 0xDF;
    };
    while (i < need) {
        if (i > 0 && i + 32 <= size && stream_utf8_32(f, block, i, p)) {
            i += 32;
            continue;
        }
        i = make_stream_portable(f, block, size, open_lead(i) ? i - 1 : i, std::min(need, i + 32),
                                 p);
    }
    // On to the end of the last code point.
    return open_lead(i) ? make_stream_portable(f, block, size, i - 1, i, p) : i;
}

} // namespace filter_detail

#else

namespace filter_detail {

bool mark_avx2(const unsigned char* stream, int begin, int from, int to, bool skips,
               const Pattern& p, std::uint8_t* marks) {
    return mark_portable(stream, begin, from, to, skips, p, marks);
}

int make_stream_avx2(BlockFilter& f, const unsigned char* block, int size, int from, int need,
                     const Pattern& p) {
    return make_stream_portable(f, block, size, from, need, p);
}

} // namespace filter_detail

#endif
