// The batch's kernel in vectors of 128 bits (vec128.h): up to 12 windows a
// call in lanes of 32 bits, 24 in lanes of 16 (see batch_body.h).
#include "match/vec/vec128.h"

#define TOLVAR_DISTANCES distances_128
#include "match/scan/batch_body.h"
