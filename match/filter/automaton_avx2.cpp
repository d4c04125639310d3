// The block filter's kernel in vectors of 256 bits (vec256.h) for processors
// with AVX2: 16 stripes in lanes of 16 bits or 32 in lanes of 8 (see
// automaton_body.h).
#include "match/vec/vec256.h"

#define TOLVAR_KERNEL mark_avx2
#include "match/filter/automaton_body.h"
