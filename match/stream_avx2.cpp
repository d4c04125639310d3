// The block filter's stream for processors with AVX2: 32 bytes of the
// block at a time become the stream bytes the kernels read, where they are
// ASCII, code page 437 or UTF-8 of code points of two bytes.
#include <algorithm>
#include <cstring>

#include "match/filter.h"

#if TOLVAR_WITH_AVX2 && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

namespace {

#define TOLVAR_AVX2 __attribute__((target("avx2")))

using filter_detail::skip_byte;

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

int make_stream_avx2(BlockFilter& f, const unsigned char* block, int size, int from, int need,
                     const Pattern& p) {
    return make_stream_portable(f, block, size, from, need, p);
}

} // namespace filter_detail

#endif
