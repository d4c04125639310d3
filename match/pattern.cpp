// The preparation of the search text: its units and gates here, then the
// counts of the scan's quick tests and the filter's plan, each by its stage.
#include "match/pattern.h"

#include <bit>
#include <cstring>

#include "match/filter/filter.h"
#include "match/scan/quick_tests.h"
#include "match/units/classes.h"
#include "match/units/utf8.h"

void prepare_pattern(Pattern& pattern, const char* given, int given_length) {
    std::memcpy(pattern.exact, given, static_cast<size_t>(given_length));
    pattern.exact[given_length] = '\0';
    pattern.exact_length = given_length;
    start_unit_map(pattern.units);
    char units[pattern_bytes_max];
    int n = learn_units(given, given_length, pattern_text_max, pattern.units, units);
    if (n < 0)
        n = cp437_units(given, given_length, units);
    if (n < 0) {
        n = given_length;
        std::memcpy(units, given, static_cast<size_t>(n));
    }
    std::memcpy(pattern.text, units, static_cast<size_t>(n));
    pattern.text[n] = '\0';
    pattern.length = n;
    pattern.signature = signature(pattern.text);
    pattern.signature_gate = std::popcount(pattern.signature) / 4 + 1;
    pattern.error_limit = pattern.length / 6 + 1;

    scan_detail::prepare_quick_tests(pattern);
    prepare_filter(pattern);
    filter_detail::prepare_raw_forms(pattern);
}
