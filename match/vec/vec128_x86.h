// vec128.h for x86-64: SSSE3, which the program checks for as it starts;
// every function carries the target, and so must every caller. Each
// operation is told of here; vec128_neon.h gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tmmintrin.h>

#define TOLVAR_VEC128 1
// The layer's operations, inline even in a build that inlines nothing else,
// as the intrinsics are: a call each would slow the debug builds' kernels
// many times over.
#define TOLVAR_128_OP __attribute__((target("ssse3"), always_inline))
#define TOLVAR_128 __attribute__((target("ssse3")))
// For the kernels' files, each of which brings one layer: its target and
// its namespace, under names every layer gives.
#ifdef TOLVAR_LAYER
#error "one vector layer a file"
#endif
#define TOLVAR_TARGET TOLVAR_128
#define TOLVAR_LAYER vec128

namespace vec128 {

using Vec = __m128i;

// Bytes in a vector, and rows of 16 bytes.
constexpr int width = 16;
constexpr int rows = 1;

TOLVAR_128_OP inline Vec load(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
// The 16 bytes at `low`; vec256.h's fills its second half from `high`.
TOLVAR_128_OP inline Vec load_rows(const unsigned char* low, const unsigned char*) {
    return load(low);
}
// The 16 bytes at p: a table for look_up, which vec256.h's repeats.
TOLVAR_128_OP inline Vec table16(const void* p) {
    return load(p);
}
TOLVAR_128_OP inline void store(void* p, Vec v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
TOLVAR_128_OP inline Vec zero() {
    return _mm_setzero_si128();
}
// Every byte, lane of 16 bits or of 32 bits `value`.
TOLVAR_128_OP inline Vec bytes(unsigned char value) {
    return _mm_set1_epi8(static_cast<char>(value));
}
TOLVAR_128_OP inline Vec halves(std::uint16_t value) {
    return _mm_set1_epi16(static_cast<short>(value));
}
TOLVAR_128_OP inline Vec words(std::uint32_t value) {
    return _mm_set1_epi32(static_cast<int>(value));
}
TOLVAR_128_OP inline Vec and_(Vec a, Vec b) {
    return _mm_and_si128(a, b);
}
TOLVAR_128_OP inline Vec or_(Vec a, Vec b) {
    return _mm_or_si128(a, b);
}
TOLVAR_128_OP inline Vec xor_(Vec a, Vec b) {
    return _mm_xor_si128(a, b);
}
// a & ~b.
TOLVAR_128_OP inline Vec and_not(Vec a, Vec b) {
    return _mm_andnot_si128(b, a);
}
TOLVAR_128_OP inline Vec add8(Vec a, Vec b) {
    return _mm_add_epi8(a, b);
}
TOLVAR_128_OP inline Vec add16(Vec a, Vec b) {
    return _mm_add_epi16(a, b);
}
TOLVAR_128_OP inline Vec add32(Vec a, Vec b) {
    return _mm_add_epi32(a, b);
}
TOLVAR_128_OP inline Vec sub8(Vec a, Vec b) {
    return _mm_sub_epi8(a, b);
}
TOLVAR_128_OP inline Vec sub32(Vec a, Vec b) {
    return _mm_sub_epi32(a, b);
}
// The smaller of each pair of lanes of 32 bits, signed.
TOLVAR_128_OP inline Vec min32(Vec a, Vec b) {
    const Vec more = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(more, b), _mm_andnot_si128(more, a));
}
// The set bits of each lane of 32 bits, from those of its nibbles.
TOLVAR_128_OP inline Vec bit_counts32(Vec x) {
    const Vec table = _mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const Vec nibble = _mm_set1_epi8(0x0F);
    const Vec low = _mm_shuffle_epi8(table, _mm_and_si128(x, nibble));
    const Vec high = _mm_shuffle_epi8(table, _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
    const Vec pairs = _mm_maddubs_epi16(_mm_add_epi8(low, high), _mm_set1_epi8(1));
    return _mm_madd_epi16(pairs, _mm_set1_epi16(1));
}
// False: without shifts by lane, the spreads below are one shift a lane, a
// kernel's last resort.
constexpr bool lane_shifts = false;
// out[k] = the low 32 bits of word >> k, for k < 8: one shift a word.
TOLVAR_128_OP inline void spread_words(std::uint32_t* out, std::uint64_t word) {
    for (int k = 0; k < 8; ++k)
        out[k] = static_cast<std::uint32_t>(word >> k);
}
// Bits [first + l, first + l + 16) of `word` in lane l of 16 bits.
template <int first> TOLVAR_128_OP inline Vec spread16(std::uint64_t word) {
    alignas(16) std::uint16_t lanes[8];
    for (int l = 0; l < 8; ++l)
        lanes[l] = static_cast<std::uint16_t>(word >> (first + l));
    return load(lanes);
}
// 0xFF in each byte (lane of 16 bits) where a and b are equal, else 0.
TOLVAR_128_OP inline Vec eq8(Vec a, Vec b) {
    return _mm_cmpeq_epi8(a, b);
}
TOLVAR_128_OP inline Vec eq16(Vec a, Vec b) {
    return _mm_cmpeq_epi16(a, b);
}
// The smaller and the larger of each pair of bytes, unsigned.
TOLVAR_128_OP inline Vec min8(Vec a, Vec b) {
    return _mm_min_epu8(a, b);
}
TOLVAR_128_OP inline Vec max8(Vec a, Vec b) {
    return _mm_max_epu8(a, b);
}
// 0xFF in each byte where a is at most b, unsigned, else 0.
TOLVAR_128_OP inline Vec at_most8(Vec a, Vec b) {
    return _mm_cmpeq_epi8(_mm_min_epu8(a, b), a);
}
// Each lane of 16 or 32 bits shifted, zeros coming in.
template <int n> TOLVAR_128_OP inline Vec shr16(Vec v) {
    return _mm_srli_epi16(v, n);
}
template <int n> TOLVAR_128_OP inline Vec shl16(Vec v) {
    return _mm_slli_epi16(v, n);
}
template <int n> TOLVAR_128_OP inline Vec shr32(Vec v) {
    return _mm_srli_epi32(v, n);
}
// Byte i is table[index[i]]; every index below 16.
TOLVAR_128_OP inline Vec look_up(Vec table, Vec index) {
    return _mm_shuffle_epi8(table, index);
}
// b where mask is 0xFF, a where it is 0; each byte of mask one or the other.
TOLVAR_128_OP inline Vec select(Vec mask, Vec a, Vec b) {
    return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a));
}
// 0xFF in each byte of v of 0x80 or above, else 0.
TOLVAR_128_OP inline Vec high_bytes(Vec v) {
    return _mm_cmplt_epi8(v, _mm_setzero_si128());
}
// The lower (higher) halves of a and b interleaved, a unit of 8, 16, 32 or
// 64 bits from each in turn, a's first.
TOLVAR_128_OP inline Vec zip_low8(Vec a, Vec b) {
    return _mm_unpacklo_epi8(a, b);
}
TOLVAR_128_OP inline Vec zip_high8(Vec a, Vec b) {
    return _mm_unpackhi_epi8(a, b);
}
TOLVAR_128_OP inline Vec zip_low16(Vec a, Vec b) {
    return _mm_unpacklo_epi16(a, b);
}
TOLVAR_128_OP inline Vec zip_high16(Vec a, Vec b) {
    return _mm_unpackhi_epi16(a, b);
}
TOLVAR_128_OP inline Vec zip_low32(Vec a, Vec b) {
    return _mm_unpacklo_epi32(a, b);
}
TOLVAR_128_OP inline Vec zip_high32(Vec a, Vec b) {
    return _mm_unpackhi_epi32(a, b);
}
TOLVAR_128_OP inline Vec zip_low64(Vec a, Vec b) {
    return _mm_unpacklo_epi64(a, b);
}
TOLVAR_128_OP inline Vec zip_high64(Vec a, Vec b) {
    return _mm_unpackhi_epi64(a, b);
}
// The low 16 bits of the lanes of 32 bits of a, then of b.
TOLVAR_128_OP inline Vec low_halves(Vec a, Vec b) {
    // Sign-extended, the halves pass the signed pack as they are.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                           _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
// A table of 128 bytes as look_up128 reads it: row k XORed with row k - 1,
// so that the rows a look-up passes cancel.
struct Table128 {
    Vec rows[8];
};
TOLVAR_128_OP inline void make_table128(Table128& table, const unsigned char* bytes) {
    Vec before = _mm_setzero_si128();
    for (std::size_t k = 0; k < 8; ++k) {
        const Vec row = load(bytes + 16 * k);
        table.rows[k] = _mm_xor_si128(row, before);
        before = row;
    }
}
// Byte i is the table's byte index[i]; every index below 128. The look-up
// of row k gives 0 where the index is below 16 k, as it is then negative.
TOLVAR_128_OP inline Vec look_up128(const Table128& table, Vec index) {
    Vec found = _mm_shuffle_epi8(table.rows[0], index);
    for (int k = 1; k < 8; ++k)
        found = _mm_xor_si128(
            found, _mm_shuffle_epi8(table.rows[k],
                                    _mm_sub_epi8(index, _mm_set1_epi8(static_cast<char>(16 * k)))));
    return found;
}
// Bit i set when byte i of v is 0x80 or above.
TOLVAR_128_OP inline unsigned top_bits(Vec v) {
    return static_cast<unsigned>(_mm_movemask_epi8(v));
}
// The 64 bits of four vectors, each byte 0 or 0xFF, gathered as they come:
// bit i for byte i of them in turn.
struct Bits64 {
    std::uint64_t bits = 0;
};
// Vector k of the four.
TOLVAR_128_OP inline void put_bits(Bits64& b, int k, Vec v) {
    b.bits |= std::uint64_t{top_bits(v)} << 16 * k;
}
TOLVAR_128_OP inline std::uint64_t bits64(const Bits64& b) {
    return b.bits;
}
TOLVAR_128_OP inline bool any_top(Vec v) {
    return _mm_movemask_epi8(v) != 0;
}
TOLVAR_128_OP inline bool is_zero(Vec v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

// Byte i is table[index[i] & 15] where index[i] is below 0x80, and 0 or
// that where not: the look-up itself ignores the other bits.
TOLVAR_128_OP inline Vec look_up_low(Vec table, Vec index) {
    return _mm_shuffle_epi8(table, index);
}

// Lanes of 16 bits: a - b; the smaller, signed; shifted right by n, the
// sign bit copied in.
TOLVAR_128_OP inline Vec sub16(Vec a, Vec b) {
    return _mm_sub_epi16(a, b);
}
TOLVAR_128_OP inline Vec min16(Vec a, Vec b) {
    return _mm_min_epi16(a, b);
}
template <int n> TOLVAR_128_OP inline Vec sar16(Vec v) {
    return _mm_srai_epi16(v, n);
}

} // namespace vec128
