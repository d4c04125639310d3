// How many of a property test's rounds of random cases a run takes.
#pragma once

#include <cstdlib>

#ifndef TOLVAR_ROUNDS_DIVISOR
#define TOLVAR_ROUNDS_DIVISOR 1
#endif

// `full`, the rounds a test is written with, in the plain build; a quarter
// of them where every round costs several times as much: in the builds for
// the sanitizers and the emulator (TOLVAR_ROUNDS_DIVISOR, which
// tests/CMakeLists.txt sets) and when the binary runs under valgrind
// (TOLVAR_VALGRIND, see harness.h). Never none.
inline int rounds(int full) {
    static const int divisor =
        TOLVAR_ROUNDS_DIVISOR * (std::getenv("TOLVAR_VALGRIND") != nullptr ? 4 : 1);
    return full / divisor > 0 ? full / divisor : 1;
}
