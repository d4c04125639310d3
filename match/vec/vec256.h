// The 256-bit twin of vec128.h for processors with AVX2: the same operations
// under the same names, so that a kernel written over one runs over the
// other. Most work within each half of 16 bytes apart, as AVX2 does; those
// that do not say so. Every function carries the target, and so must every
// caller; the program checks for it as it starts. TOLVAR_VEC256 is 1 where
// the build has the form.
#pragma once

#include <cstddef>
#include <cstdint>

#if TOLVAR_WITH_AVX2 && (defined(__x86_64__) || defined(__i386__))

#include <immintrin.h>

#define TOLVAR_VEC256 1
// Every processor with AVX2 counts bits in one instruction too.
// The layer's operations, inline even in a build that inlines nothing else,
// as the intrinsics are: a call each would slow the debug builds' kernels
// many times over.
#define TOLVAR_256_OP __attribute__((target("avx2,popcnt"), always_inline))
#define TOLVAR_256 __attribute__((target("avx2,popcnt")))
// For the kernels' files, each of which brings one layer: its target and
// its namespace, under names every layer gives.
#ifdef TOLVAR_LAYER
#error "one vector layer a file"
#endif
#define TOLVAR_TARGET TOLVAR_256
#define TOLVAR_LAYER vec256

namespace vec256 {

using Vec = __m256i;

// Bytes in a vector, and rows of 16 bytes.
constexpr int width = 32;
constexpr int rows = 2;

TOLVAR_256_OP inline Vec load(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
TOLVAR_256_OP inline void store(void* p, Vec v) {
    _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
// Half 0 from the 16 bytes at `low`, half 1 from those at `high`.
TOLVAR_256_OP inline Vec load_rows(const unsigned char* low, const unsigned char* high) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high),
                               reinterpret_cast<const __m128i*>(low));
}
// The 16 bytes at p in both halves: a table for look_up.
TOLVAR_256_OP inline Vec table16(const void* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}
TOLVAR_256_OP inline Vec zero() {
    return _mm256_setzero_si256();
}
TOLVAR_256_OP inline Vec bytes(unsigned char value) {
    return _mm256_set1_epi8(static_cast<char>(value));
}
TOLVAR_256_OP inline Vec halves(std::uint16_t value) {
    return _mm256_set1_epi16(static_cast<short>(value));
}
TOLVAR_256_OP inline Vec words(std::uint32_t value) {
    return _mm256_set1_epi32(static_cast<int>(value));
}
TOLVAR_256_OP inline Vec and_(Vec a, Vec b) {
    return _mm256_and_si256(a, b);
}
TOLVAR_256_OP inline Vec or_(Vec a, Vec b) {
    return _mm256_or_si256(a, b);
}
TOLVAR_256_OP inline Vec xor_(Vec a, Vec b) {
    return _mm256_xor_si256(a, b);
}
TOLVAR_256_OP inline Vec and_not(Vec a, Vec b) {
    return _mm256_andnot_si256(b, a);
}
TOLVAR_256_OP inline Vec add8(Vec a, Vec b) {
    return _mm256_add_epi8(a, b);
}
TOLVAR_256_OP inline Vec add16(Vec a, Vec b) {
    return _mm256_add_epi16(a, b);
}
TOLVAR_256_OP inline Vec add32(Vec a, Vec b) {
    return _mm256_add_epi32(a, b);
}
TOLVAR_256_OP inline Vec sub8(Vec a, Vec b) {
    return _mm256_sub_epi8(a, b);
}
TOLVAR_256_OP inline Vec sub32(Vec a, Vec b) {
    return _mm256_sub_epi32(a, b);
}
// The smaller of each pair of lanes of 32 bits, signed.
TOLVAR_256_OP inline Vec min32(Vec a, Vec b) {
    return _mm256_min_epi32(a, b);
}
// The set bits of each lane of 32 bits, from those of its nibbles.
TOLVAR_256_OP inline Vec bit_counts32(Vec x) {
    const Vec table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2,
                                       1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const Vec nibble = _mm256_set1_epi8(0x0F);
    const Vec low = _mm256_shuffle_epi8(table, _mm256_and_si256(x, nibble));
    const Vec high = _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
    const Vec pairs = _mm256_maddubs_epi16(_mm256_add_epi8(low, high), _mm256_set1_epi8(1));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}
// True: the spreads below are a few instructions, each lane shifted by its
// own count.
constexpr bool lane_shifts = true;
// Bits [first + l, first + l + 32) of `word` in lane l of 32 bits (past bit
// 63, zeros).
template <int first> TOLVAR_256_OP inline Vec spread32(std::uint64_t word) {
    const Vec w = _mm256_set1_epi64x(static_cast<long long>(word));
    const Vec even =
        _mm256_srlv_epi64(w, _mm256_setr_epi64x(first, first + 2, first + 4, first + 6));
    const Vec odd =
        _mm256_srlv_epi64(w, _mm256_setr_epi64x(first + 1, first + 3, first + 5, first + 7));
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}
// out[k] = the low 32 bits of word >> k, for k < 8.
TOLVAR_256_OP inline void spread_words(std::uint32_t* out, std::uint64_t word) {
    store(out, spread32<0>(word));
}
// Bits [first + l, first + l + 16) of `word` in lane l of 16 bits, for
// first + 31 <= 63: 16 bits from a shift of at most 15 fit a lane of 32.
template <int first> TOLVAR_256_OP inline Vec spread16(std::uint64_t word) {
    const Vec w = _mm256_set1_epi32(static_cast<int>(word >> first));
    const Vec even = _mm256_srlv_epi32(w, _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
    const Vec odd = _mm256_srlv_epi32(w, _mm256_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15));
    return _mm256_blend_epi16(even, _mm256_slli_epi32(odd, 16), 0xAA);
}
TOLVAR_256_OP inline Vec eq8(Vec a, Vec b) {
    return _mm256_cmpeq_epi8(a, b);
}
TOLVAR_256_OP inline Vec eq16(Vec a, Vec b) {
    return _mm256_cmpeq_epi16(a, b);
}
TOLVAR_256_OP inline Vec min8(Vec a, Vec b) {
    return _mm256_min_epu8(a, b);
}
TOLVAR_256_OP inline Vec max8(Vec a, Vec b) {
    return _mm256_max_epu8(a, b);
}
TOLVAR_256_OP inline Vec at_most8(Vec a, Vec b) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(a, b), a);
}
template <int n> TOLVAR_256_OP inline Vec shr16(Vec v) {
    return _mm256_srli_epi16(v, n);
}
template <int n> TOLVAR_256_OP inline Vec shl16(Vec v) {
    return _mm256_slli_epi16(v, n);
}
template <int n> TOLVAR_256_OP inline Vec shr32(Vec v) {
    return _mm256_srli_epi32(v, n);
}
// In each half, byte i is table[index[i]] of the same half.
TOLVAR_256_OP inline Vec look_up(Vec table, Vec index) {
    return _mm256_shuffle_epi8(table, index);
}
TOLVAR_256_OP inline Vec select(Vec mask, Vec a, Vec b) {
    return _mm256_blendv_epi8(a, b, mask);
}
TOLVAR_256_OP inline Vec high_bytes(Vec v) {
    return _mm256_cmpgt_epi8(_mm256_setzero_si256(), v);
}
// In each half, as vec128.h's over that half of a and b.
TOLVAR_256_OP inline Vec zip_low8(Vec a, Vec b) {
    return _mm256_unpacklo_epi8(a, b);
}
TOLVAR_256_OP inline Vec zip_high8(Vec a, Vec b) {
    return _mm256_unpackhi_epi8(a, b);
}
TOLVAR_256_OP inline Vec zip_low16(Vec a, Vec b) {
    return _mm256_unpacklo_epi16(a, b);
}
TOLVAR_256_OP inline Vec zip_high16(Vec a, Vec b) {
    return _mm256_unpackhi_epi16(a, b);
}
TOLVAR_256_OP inline Vec zip_low32(Vec a, Vec b) {
    return _mm256_unpacklo_epi32(a, b);
}
TOLVAR_256_OP inline Vec zip_high32(Vec a, Vec b) {
    return _mm256_unpackhi_epi32(a, b);
}
TOLVAR_256_OP inline Vec zip_low64(Vec a, Vec b) {
    return _mm256_unpacklo_epi64(a, b);
}
TOLVAR_256_OP inline Vec zip_high64(Vec a, Vec b) {
    return _mm256_unpackhi_epi64(a, b);
}
// The low 16 bits of the lanes of 32 bits of a, then of b, across the
// halves as in vec128.h.
TOLVAR_256_OP inline Vec low_halves(Vec a, Vec b) {
    const Vec packed = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(a, 16), 16),
                                          _mm256_srai_epi32(_mm256_slli_epi32(b, 16), 16));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}
// The table of vec128.h's look_up128: its 8 rows of 16 bytes, each in both
// halves.
struct Table128 {
    Vec rows[8];
};
TOLVAR_256_OP inline void make_table128(Table128& table, const unsigned char* bytes) {
    for (std::size_t k = 0; k < 8; ++k)
        table.rows[k] = table16(bytes + 16 * k);
}
// As vec128.h's. Every row looked up by the index's low nibble, then bits
// 4, 5 and 6 choose among them: a blend is as quick as a shuffle here.
TOLVAR_256_OP inline Vec look_up128(const Table128& table, Vec index) {
    Vec found[8];
    for (std::size_t k = 0; k < 8; ++k)
        found[k] = _mm256_shuffle_epi8(table.rows[k], index);
    const Vec bit4 = _mm256_slli_epi16(index, 3); // moved to bit 7, which blends read
    for (std::size_t k = 0; k < 4; ++k)
        found[k] = _mm256_blendv_epi8(found[2 * k], found[2 * k + 1], bit4);
    const Vec bit5 = _mm256_slli_epi16(index, 2);
    for (std::size_t k = 0; k < 2; ++k)
        found[k] = _mm256_blendv_epi8(found[2 * k], found[2 * k + 1], bit5);
    return _mm256_blendv_epi8(found[0], found[1], _mm256_slli_epi16(index, 1));
}
// Bit i set when byte i of v is 0x80 or above, across both halves.
TOLVAR_256_OP inline unsigned top_bits(Vec v) {
    return static_cast<unsigned>(_mm256_movemask_epi8(v));
}
// The 64 bits of two vectors, each byte 0 or 0xFF, gathered as they come:
// bit i for byte i of them in turn.
struct Bits64 {
    std::uint64_t bits = 0;
};
// Vector k of the two.
TOLVAR_256_OP inline void put_bits(Bits64& b, int k, Vec v) {
    b.bits |= std::uint64_t{top_bits(v)} << 32 * k;
}
TOLVAR_256_OP inline std::uint64_t bits64(const Bits64& b) {
    return b.bits;
}
TOLVAR_256_OP inline bool any_top(Vec v) {
    return _mm256_movemask_epi8(v) != 0;
}
TOLVAR_256_OP inline bool is_zero(Vec v) {
    return _mm256_testz_si256(v, v) != 0;
}

// In each half, byte i is table[index[i] & 15] of the same half where
// index[i] is below 0x80, and 0 or that where not.
TOLVAR_256_OP inline Vec look_up_low(Vec table, Vec index) {
    return _mm256_shuffle_epi8(table, index);
}

// Lanes of 16 bits: a - b; the smaller, signed; shifted right by n, the
// sign bit copied in.
TOLVAR_256_OP inline Vec sub16(Vec a, Vec b) {
    return _mm256_sub_epi16(a, b);
}
TOLVAR_256_OP inline Vec min16(Vec a, Vec b) {
    return _mm256_min_epi16(a, b);
}
template <int n> TOLVAR_256_OP inline Vec sar16(Vec v) {
    return _mm256_srai_epi16(v, n);
}

} // namespace vec256

#else

#define TOLVAR_VEC256 0

#endif
