// The batch's kernel in vectors of 256 bits (vec256.h) for processors with
// AVX2: up to 24 windows a call in lanes of 32 bits, 32 in lanes of 16 (see
// batch_body.h).
#include "match/vec/vec256.h"

#define TOLVAR_DISTANCES distances_avx2
#include "match/scan/batch_body.h"
