// Plain lines: the bytes read ahead looked at 64 at a time, for the line
// feeds, the blanks and the bytes no plain line holds, masks made many
// chunks at a time by the kernel the processor has.

#include <algorithm>
#include <cstdint>

#if TOLVAR_WITH_128 && defined(__SSE2__)
#include <emmintrin.h>
#elif TOLVAR_WITH_128 && defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "dos/dos.h"
#include "dos/line_masks.h"

namespace dos {

namespace {

// Needs n of at most 64, since each byte's bit is 1 shifted by its index. Bits from n on stay
// zero, so a short last chunk shows nothing beyond its bytes.
void line_masks_portable(const char* p, int n, LineMasks& masks) {
    masks = {};
    for (int i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 128 up do not turn negative and pass the test for at most
        // 26.
        const auto c = static_cast<unsigned char>(p[i]);
        const std::uint64_t bit = std::uint64_t{1} << i;
        masks.feeds |= c == '\n' ? bit : 0;
        masks.low |= c <= 26 ? bit : 0;
        masks.blanks |= c == ' ' || (c >= '\t' && c <= '\r') ? bit : 0;
    }
}

#if TOLVAR_WITH_128 && !defined(__SSE2__) && defined(__aarch64__)

// The bits of 64 bytes, 16 in each of a to d, each 0 or 0xFF: bit i for
// byte i. Each byte weighed by its place among 8, then summed pairwise.
inline std::uint64_t bits_of(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
    // A byte of 0xFF keeps just its weight, and the weights of eight neighbours are distinct
    // powers of two, so the sums never carry. Three rounds of pairwise sums take 64 bytes to 8:
    // byte 10 of a keeps 4 and ends as bit 2 of result byte 1, which is bit 10.
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t ab = vpaddq_u8(vandq_u8(a, weights), vandq_u8(b, weights));
    const uint8x16_t cd = vpaddq_u8(vandq_u8(c, weights), vandq_u8(d, weights));
    const uint8x16_t abcd = vpaddq_u8(ab, cd);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
}

#endif

} // namespace

void load_ahead_portable(PlainLines& lines, int count) {
    for (int j = 0; j < count; ++j) {
        const int at = lines.window + 64 * j;
        const char* p = lines.data + at;
        LineMasks masks;
        line_masks_portable(p, 64, masks);
        // The size is tested before p[64] is read, as the last whole chunk may end the data. With
        // a size of 128, the chunk at 64 gets false, and a carriage return in its byte 63 counts
        // as odd.
        lines.ahead[j] = chunk_masks(p, masks, at + 64 < lines.size && p[64] == '\n');
    }
}

#if TOLVAR_WITH_128 && !defined(__SSE2__) && defined(__aarch64__)

// Finds carriage returns and stops by compares as well, so it goes straight to chunk_masks_of
// without the byte-by-byte look of chunk_masks.
void load_ahead_128(PlainLines& lines, int count) {
    const uint8x16_t line_feed = vdupq_n_u8('\n');
    const uint8x16_t highest = vdupq_n_u8(26);
    const uint8x16_t tab = vdupq_n_u8('\t');
    const uint8x16_t space = vdupq_n_u8(' ');
    const uint8x16_t four = vdupq_n_u8(4);
    const uint8x16_t carriage_return = vdupq_n_u8('\r');
    const uint8x16_t zero = vdupq_n_u8(0);
    for (int j = 0; j < count; ++j) {
        const int at = lines.window + 64 * j;
        const char* p = lines.data + at;
        uint8x16_t feeds[4], low[4], blanks[4], returns[4], stops[4];
        for (int i = 0; i < 4; ++i) {
            const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p) + 16 * i);
            feeds[i] = vceqq_u8(v, line_feed);
            low[i] = vcleq_u8(v, highest);
            // The subtraction wraps unsigned: 9 to 13 become 0 to 4, while 8 becomes 255 and
            // fails. A space becomes 23, hence its own compare.
            blanks[i] = vorrq_u8(vcleq_u8(vsubq_u8(v, tab), four), vceqq_u8(v, space));
            returns[i] = vceqq_u8(v, carriage_return);
            // Ctrl-Z is 26, the highest of `low`.
            stops[i] = vorrq_u8(vceqq_u8(v, zero), vceqq_u8(v, highest));
        }
        const auto bits = [](const uint8x16_t(&x)[4]) { return bits_of(x[0], x[1], x[2], x[3]); };
        const LineMasks masks{bits(feeds), bits(low), bits(blanks)};
        lines.ahead[j] = chunk_masks_of(masks, bits(returns), bits(stops),
                                        at + 64 < lines.size && p[64] == '\n');
    }
}

#else

void load_ahead_128(PlainLines& lines, int count) {
    for (int j = 0; j < count; ++j) {
        const int at = lines.window + 64 * j;
        const char* p = lines.data + at;
        LineMasks masks{};
#if TOLVAR_WITH_128 && defined(__SSE2__)
        const __m128i line_feed = _mm_set1_epi8('\n');
        const __m128i highest = _mm_set1_epi8(26);
        const __m128i tab = _mm_set1_epi8('\t');
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i four = _mm_set1_epi8(4);
        // Widened to 64 bits before the caller shifts by up to 48, which an int could not hold.
        const auto mask = [](__m128i v) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
        };
        for (int i = 0; i < 64; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i control = _mm_sub_epi8(v, tab); // 0 to 4 for 9 to 13
            masks.feeds |= mask(_mm_cmpeq_epi8(v, line_feed)) << i;
            // SSE2 has no unsigned byte compare of order: v is at most 26 exactly when the lesser
            // of the two is v itself.
            masks.low |= mask(_mm_cmpeq_epi8(_mm_min_epu8(v, highest), v)) << i;
            masks.blanks |= mask(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(control, four), control),
                                              _mm_cmpeq_epi8(v, space)))
                            << i;
        }
#else
        line_masks_portable(p, 64, masks);
#endif
        lines.ahead[j] = chunk_masks(p, masks, at + 64 < lines.size && p[64] == '\n');
    }
}

#endif

// Chosen as the program starts, before any thread can read it.
void (*load_ahead)(PlainLines&, int) = has_avx2()             ? load_ahead_avx2
                                       : TOLVAR_WITH_128 != 0 ? load_ahead_128
                                                              : load_ahead_portable;

namespace {

constexpr int ahead_max = static_cast<int>(sizeof PlainLines::ahead / sizeof(ChunkMasks));

// The masks of data[chunk, chunk + 64) and no further than size.
void load_chunk(PlainLines& lines) {
    int j = (lines.chunk - lines.window) / 64;
    // The first test is needed because a chunk before the window gives a negative j, which the
    // second would let through.
    if (lines.chunk < lines.window || j >= lines.ahead_count) {
        lines.window = lines.chunk;
        // Whole chunks only, as the kernels read 64 bytes for each. With 200 bytes left and room
        // for them, three are made ahead, and the last 8 bytes take the branch below once the
        // chunk reaches them.
        lines.ahead_count = std::min(ahead_max, (lines.size - lines.chunk) / 64);
        j = 0;
        if (lines.ahead_count == 0) {
            // The last bytes, fewer than 64.
            LineMasks masks;
            const char* p = lines.data + lines.chunk;
            line_masks_portable(p, lines.size - lines.chunk, masks);
            // No bit of `low` is set past the end, so chunk_masks looks at no byte there. A
            // carriage return as the very last byte is odd.
            static_cast<ChunkMasks&>(lines) = chunk_masks(p, masks, false);
            return;
        }
        load_ahead(lines, lines.ahead_count);
    }
    static_cast<ChunkMasks&>(lines) = lines.ahead[j];
}

} // namespace

void start_plain_lines(PlainLines& lines, const char* data, int size) {
    lines.data = data;
    lines.size = size;
    lines.chunk = 0;
    lines.feeds = lines.blanks = lines.odd = 0;
    // No chunks ahead makes load_chunk fill the window anew, so masks of earlier data are not
    // taken for these.
    lines.window = lines.ahead_count = 0;
    if (size > 0)
        load_chunk(lines);
}

bool next_chunk_on(PlainLines& lines) {
    // A chunk starting exactly at size would be empty: with 128 bytes, the chunk at 64 is the
    // last. On false, the chunk and its masks stay as they were.
    if (lines.chunk + 64 >= lines.size)
        return false;
    lines.chunk += 64;
    load_chunk(lines);
    return true;
}

// Passes over chunks without a line feed, so a line may span many of them. It gives -1 when an odd
// byte comes up before any line feed, or when the data ends without one.
int next_plain_line_on(PlainLines& lines) {
    while (lines.feeds == 0) {
        // An odd byte left in these 64 bytes is the current line's.
        if (lines.odd != 0 || !next_chunk(lines))
            return -1;
    }
    return next_plain_line(lines);
}

} // namespace dos
