// The piece finder in vectors of 256 bits (vec256.h), for processors with AVX2 (see pieces_body.h).
#include "match/vec/vec256.h"

#define TOLVAR_FINDER find_pieces_avx2
#include "match/filter/pieces_body.h"
