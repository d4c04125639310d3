// The block filter's stream in vectors of 256 bits (vec256.h) for processors
// with AVX2: 32 bytes of code page 437 at a time (see stream_body.h).
#include "match/vec/vec256.h"

#define TOLVAR_STREAM_MAKER make_stream_avx2
#include "match/filter/stream_body.h"
