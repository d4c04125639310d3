// The directory search's wildcards, the general matcher and the planned one.

#include "dos/wild_match.h"

#include <cstring>

namespace dos {

namespace {

unsigned char fold(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u | 0x20) : u;
}

// `*` any run, `?` exactly one, letter case ignored; the pattern is the first
// `pattern_length` bytes of `pattern`. Backtracks to the last star only, which
// is enough for this language.
bool wild_match_n(const char* pattern, int pattern_length, const char* name) {
    int p = 0;
    int star = -1;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (p < pattern_length && pattern[p] == '*') {
            star = p++;
            resume = name;
        } else if (p < pattern_length && (pattern[p] == '?' || fold(pattern[p]) == fold(*name))) {
            ++p;
            ++name;
        } else if (star >= 0) {
            p = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern_length && pattern[p] == '*')
        ++p;
    return p == pattern_length;
}

// Whether the `length` bytes at `a` equal those at `b`, letter case ignored;
// a terminator in `a` ends the compare as a difference (`b` holds none).
bool folded_equal(const char* a, const char* b, int length) {
    for (int i = 0; i < length; ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

bool has_wildcard_in(const char* s, int length) {
    for (int i = 0; i < length; ++i)
        if (s[i] == '*' || s[i] == '?')
            return true;
    return false;
}

} // namespace

bool wild_match(const char* pattern, const char* name) {
    if (name[0] == '.' && pattern[0] != '.')
        return false;
    int length = static_cast<int>(std::strlen(pattern));
    if (wild_match_n(pattern, length, name))
        return true;
    // "NAME.*" also takes NAME without any extension, so "*.*" is every name.
    return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
           std::strchr(name, '.') == nullptr && wild_match_n(pattern, length - 2, name);
}

WildPlan plan_wild(const char* pattern) {
    const int length = static_cast<int>(std::strlen(pattern));
    if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0)
        return {WildShape::any, nullptr, 0};
    // A fixed part ending in "." would leave the name without a dot that
    // "NAME.*" also takes to the general matcher: no shape of its own.
    if (length >= 2 && pattern[length - 1] == '*' && pattern[length - 2] != '.' &&
        !has_wildcard_in(pattern, length - 1))
        return {WildShape::prefix, pattern, length - 1};
    if (length >= 2 && pattern[0] == '*' && !has_wildcard_in(pattern + 1, length - 1))
        return {WildShape::suffix, pattern + 1, length - 1};
    return {WildShape::general, nullptr, 0};
}

bool wild_match_planned(const WildPlan& plan, const char* pattern, const char* name) {
    if (plan.shape == WildShape::general)
        return wild_match(pattern, name);
    // A wildcard never takes a leading dot, unless the pattern starts with one.
    if (name[0] == '.' && pattern[0] != '.')
        return false;
    if (plan.shape == WildShape::any)
        return true;
    if (plan.shape == WildShape::prefix)
        return folded_equal(name, plan.fixed, plan.fixed_length);
    const int length = static_cast<int>(std::strlen(name));
    return length >= plan.fixed_length &&
           folded_equal(name + length - plan.fixed_length, plan.fixed, plan.fixed_length);
}

} // namespace dos
