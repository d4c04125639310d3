// How many of a property test's rounds of random cases a build runs.
#pragma once

#ifndef TOLVAR_ROUNDS_DIVISOR
#define TOLVAR_ROUNDS_DIVISOR 1
#endif

// `full`, the rounds a test is written with, in the plain build; a share of
// them where the build makes every round several times as costly (the
// sanitizers, the emulator: TOLVAR_ROUNDS_DIVISOR, which tests/CMakeLists.txt
// sets), so that the test stays well inside its time limit; never none.
constexpr int rounds(int full) {
    return full / TOLVAR_ROUNDS_DIVISOR > 0 ? full / TOLVAR_ROUNDS_DIVISOR : 1;
}
