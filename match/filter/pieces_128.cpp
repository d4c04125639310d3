// The piece finder in vectors of 128 bits (vec128.h) (see pieces_body.h).
#include "match/vec/vec128.h"

#define TOLVAR_FINDER find_pieces_128
#include "match/filter/pieces_body.h"
