#include "match/scan.h"

#include <algorithm>

#include "match/classes.h"
#include "match/distance.h"

void prepare_pattern(Pattern& pattern) {
    pattern.signature = signature(pattern.text);
    pattern.signature_gate = bit_count(pattern.signature) / 4 + 1;
    pattern.error_limit = pattern.length / 6 + 1;
}

int scan_windows(const char* line, int line_length, const Pattern& pattern) {
    int signature_gate = pattern.signature_gate;
    int distance_gate = pattern.error_limit;
    int found = -1;
    for (int n = 0; n < line_length; ++n) {
        if (line[n] == ' ')
            continue;
        const int end = std::min(n + pattern.length, line_length);
        const int c = signature_difference(signature(line + n, line + end), pattern.signature);
        if (c > signature_gate)
            continue;
        // Lowered before the distance is known: a window that passes here
        // narrows the gate even when its distance then fails.
        signature_gate = c;
        int d = 0;
        class_distance(line + n, end - n, pattern.text, pattern.length, d, pattern.error_limit + 1);
        if (d > distance_gate)
            continue;
        distance_gate = d;
        found = n;
    }
    return found;
}
