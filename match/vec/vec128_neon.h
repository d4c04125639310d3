// vec128.h for arm64: NEON, which every such processor has. The
// operations are told of in vec128_x86.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include <arm_neon.h>

// Wraps NEON in small inline functions on one 16-byte vector type, Vec, so that kernels can be
// written once against these names. A number at the end of a name gives the lane width in bits.
// Wider or signed lanes are seen by reinterpreting the same bytes, so the caller alone keeps track
// of what a Vec holds. Comparisons give lanes of all ones or all zeros, the form that select and
// put_bits expect as masks. To turn 64 lanes into one word, the four vectors go through put_bits
// before bits64 reads them.
#define TOLVAR_VEC128 1
#define TOLVAR_128
// As in vec128_x86.h.
#define TOLVAR_128_OP __attribute__((always_inline))
// For the kernels' files, each of which brings one layer: its target and
// its namespace, under names every layer gives.
#ifdef TOLVAR_LAYER
#error "one vector layer a file"
#endif
#define TOLVAR_TARGET
#define TOLVAR_LAYER vec128

namespace vec128 {

using Vec = uint8x16_t;

constexpr int width = 16;
constexpr int rows = 1;

TOLVAR_128_OP inline Vec load(const void* p) {
    return vld1q_u8(static_cast<const std::uint8_t*>(p));
}
// The second pointer is never read, as a vector here holds a single row.
TOLVAR_128_OP inline Vec load_rows(const unsigned char* low, const unsigned char*) {
    return load(low);
}
TOLVAR_128_OP inline Vec table16(const void* p) {
    return load(p);
}
TOLVAR_128_OP inline void store(void* p, Vec v) {
    vst1q_u8(static_cast<std::uint8_t*>(p), v);
}
TOLVAR_128_OP inline Vec zero() {
    return vdupq_n_u8(0);
}
TOLVAR_128_OP inline Vec bytes(unsigned char value) {
    return vdupq_n_u8(value);
}
TOLVAR_128_OP inline Vec halves(std::uint16_t value) {
    return vreinterpretq_u8_u16(vdupq_n_u16(value));
}
TOLVAR_128_OP inline Vec words(std::uint32_t value) {
    return vreinterpretq_u8_u32(vdupq_n_u32(value));
}
TOLVAR_128_OP inline Vec and_(Vec a, Vec b) {
    return vandq_u8(a, b);
}
TOLVAR_128_OP inline Vec or_(Vec a, Vec b) {
    return vorrq_u8(a, b);
}
TOLVAR_128_OP inline Vec xor_(Vec a, Vec b) {
    return veorq_u8(a, b);
}
// Keeps the bits of a that are clear in b; _mm_andnot_si128 complements its first operand instead,
// so the order matters when moving code over.
TOLVAR_128_OP inline Vec and_not(Vec a, Vec b) {
    return vbicq_u8(a, b);
}
TOLVAR_128_OP inline Vec add8(Vec a, Vec b) {
    return vaddq_u8(a, b);
}
TOLVAR_128_OP inline Vec add16(Vec a, Vec b) {
    return vreinterpretq_u8_u16(vaddq_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
}
TOLVAR_128_OP inline Vec add32(Vec a, Vec b) {
    return vreinterpretq_u8_u32(vaddq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
}
TOLVAR_128_OP inline Vec sub8(Vec a, Vec b) {
    return vsubq_u8(a, b);
}
TOLVAR_128_OP inline Vec sub32(Vec a, Vec b) {
    return vreinterpretq_u8_u32(vsubq_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
}
// Compares as signed: 0xFFFFFFFF is -1 and wins over 0.
TOLVAR_128_OP inline Vec min32(Vec a, Vec b) {
    return vreinterpretq_u8_s32(vminq_s32(vreinterpretq_s32_u8(a), vreinterpretq_s32_u8(b)));
}
// Counts are taken per byte, then summed in pairs twice: 0xFF0000FF gives 8, 0, 0, 8, then 8 and
// 8, then 16.
TOLVAR_128_OP inline Vec bit_counts32(Vec x) {
    return vreinterpretq_u8_u32(vpaddlq_u16(vpaddlq_u8(vcntq_u8(x))));
}
constexpr bool lane_shifts = false;
// Writes eight words, so out needs room for 32 bytes. Bit 0 of out[k] is bit k of word.
TOLVAR_128_OP inline void spread_words(std::uint32_t* out, std::uint64_t word) {
    for (int k = 0; k < 8; ++k)
        out[k] = static_cast<std::uint32_t>(word >> k);
}
// Lane l holds the 16 bits of word from first + l up: with first 8, lane 3 holds bits 11 to 26.
// The shift stays defined only while first + 7 is below 64.
template <int first> TOLVAR_128_OP inline Vec spread16(std::uint64_t word) {
    std::uint16_t lanes[8];
    for (int l = 0; l < 8; ++l)
        lanes[l] = static_cast<std::uint16_t>(word >> (first + l));
    return vreinterpretq_u8_u16(vld1q_u16(lanes));
}
TOLVAR_128_OP inline Vec eq8(Vec a, Vec b) {
    return vceqq_u8(a, b);
}
TOLVAR_128_OP inline Vec eq16(Vec a, Vec b) {
    return vreinterpretq_u8_u16(vceqq_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
}
TOLVAR_128_OP inline Vec min8(Vec a, Vec b) {
    return vminq_u8(a, b);
}
TOLVAR_128_OP inline Vec max8(Vec a, Vec b) {
    return vmaxq_u8(a, b);
}
TOLVAR_128_OP inline Vec at_most8(Vec a, Vec b) {
    return vcleq_u8(a, b);
}
// NEON takes n from 1 to 16 here; a shift right by 0 does not compile.
template <int n> TOLVAR_128_OP inline Vec shr16(Vec v) {
    return vreinterpretq_u8_u16(vshrq_n_u16(vreinterpretq_u16_u8(v), n));
}
template <int n> TOLVAR_128_OP inline Vec shl16(Vec v) {
    return vreinterpretq_u8_u16(vshlq_n_u16(vreinterpretq_u16_u8(v), n));
}
template <int n> TOLVAR_128_OP inline Vec shr32(Vec v) {
    return vreinterpretq_u8_u32(vshrq_n_u32(vreinterpretq_u32_u8(v), n));
}
// An index of 16 or more gives 0, whereas the SSSE3 byte shuffle wraps 0x10 to 0x7F to their low
// four bits. Such indexes go through look_up_low.
TOLVAR_128_OP inline Vec look_up(Vec table, Vec index) {
    return vqtbl1q_u8(table, index);
}
// Takes b where the mask is set and a where it is clear, bit by bit, so a partly set mask byte
// mixes the two.
TOLVAR_128_OP inline Vec select(Vec mask, Vec a, Vec b) {
    return vbslq_u8(mask, b, a);
}
// The signed shift copies the top bit over the whole byte: 0x80 gives 0xFF, 0x7F gives 0.
TOLVAR_128_OP inline Vec high_bytes(Vec v) {
    return vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(v), 7));
}
TOLVAR_128_OP inline Vec zip_low8(Vec a, Vec b) {
    return vzip1q_u8(a, b);
}
TOLVAR_128_OP inline Vec zip_high8(Vec a, Vec b) {
    return vzip2q_u8(a, b);
}
TOLVAR_128_OP inline Vec zip_low16(Vec a, Vec b) {
    return vreinterpretq_u8_u16(vzip1q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
}
TOLVAR_128_OP inline Vec zip_high16(Vec a, Vec b) {
    return vreinterpretq_u8_u16(vzip2q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
}
TOLVAR_128_OP inline Vec zip_low32(Vec a, Vec b) {
    return vreinterpretq_u8_u32(vzip1q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
}
TOLVAR_128_OP inline Vec zip_high32(Vec a, Vec b) {
    return vreinterpretq_u8_u32(vzip2q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
}
TOLVAR_128_OP inline Vec zip_low64(Vec a, Vec b) {
    return vreinterpretq_u8_u64(vzip1q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
}
TOLVAR_128_OP inline Vec zip_high64(Vec a, Vec b) {
    return vreinterpretq_u8_u64(vzip2q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
}
// Keeps the low 16 bits of each 32-bit lane, a's four first, by cutting and not saturating:
// 0x00012345 becomes 0x2345.
TOLVAR_128_OP inline Vec low_halves(Vec a, Vec b) {
    return vreinterpretq_u8_u16(vuzp1q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
}
struct Table128 {
    uint8x16x4_t low, high;
};
TOLVAR_128_OP inline void make_table128(Table128& table, const unsigned char* bytes) {
    table.low = vld1q_u8_x4(bytes);
    table.high = vld1q_u8_x4(bytes + 64);
}
// Index 70 finds nothing in low, then reads high[6]. Index 5 is found in low, and 5 - 64 wraps to
// 197, which leaves it alone. From 128 up both miss and the result is 0.
TOLVAR_128_OP inline Vec look_up128(const Table128& table, Vec index) {
    // An index past a look-up's 64 bytes gives 0, or keeps the byte found.
    return vqtbx4q_u8(vqtbl4q_u8(table.low, index), table.high, vsubq_u8(index, vdupq_n_u8(64)));
}
TOLVAR_128_OP inline unsigned top_bits(Vec v) {
    // Each byte's top bit weighed by its place in its half, the halves summed.
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t t = vandq_u8(high_bytes(v), weights);
    return vaddv_u8(vget_low_u8(t)) | static_cast<unsigned>(vaddv_u8(vget_high_u8(t))) << 8;
}
// Kept until all four are in: they are weighed by their places among 8
// and summed pairwise at once.
struct Bits64 {
    Vec v[4];
};
// Lanes must be all ones or all zeros: bits64 masks them with the weights directly, without
// high_bytes as in top_bits, so a lone 0x80 would count only in lanes 7 and 15.
TOLVAR_128_OP inline void put_bits(Bits64& b, int k, Vec v) {
    b.v[k] = v;
}
TOLVAR_128_OP inline std::uint64_t bits64(const Bits64& b) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t ab = vpaddq_u8(vandq_u8(b.v[0], weights), vandq_u8(b.v[1], weights));
    const uint8x16_t cd = vpaddq_u8(vandq_u8(b.v[2], weights), vandq_u8(b.v[3], weights));
    const uint8x16_t abcd = vpaddq_u8(ab, cd);
    // The third pairwise sum leaves one byte for each eight lanes, the vector added to itself only
    // to fill the unused half. Lane 3 of v[1] weighs 8 in byte 2, which is bit 19.
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(abcd, abcd)), 0);
}
TOLVAR_128_OP inline bool any_top(Vec v) {
    return vmaxvq_u8(v) >= 0x80;
}
TOLVAR_128_OP inline bool is_zero(Vec v) {
    return vmaxvq_u8(v) == 0;
}

// Byte i is table[index[i] & 15] where index[i] is below 0x80, and 0 or
// that where not.
TOLVAR_128_OP inline Vec look_up_low(Vec table, Vec index) {
    return look_up(table, and_(index, bytes(0x0F)));
}

// Lanes of 16 bits: a - b; the smaller, signed; shifted right by n, the
// sign bit copied in.
TOLVAR_128_OP inline Vec sub16(Vec a, Vec b) {
    return vreinterpretq_u8_u16(vsubq_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
}
TOLVAR_128_OP inline Vec min16(Vec a, Vec b) {
    return vreinterpretq_u8_s16(vminq_s16(vreinterpretq_s16_u8(a), vreinterpretq_s16_u8(b)));
}
// Rounds down, not toward zero: -5 shifted by 1 gives -3.
template <int n> TOLVAR_128_OP inline Vec sar16(Vec v) {
    return vreinterpretq_u8_s16(vshrq_n_s16(vreinterpretq_s16_u8(v), n));
}

} // namespace vec128
