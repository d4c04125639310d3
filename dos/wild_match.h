// The directory search's wildcards: the general matcher, and the plan of a
// pattern that lets the common shapes ("*", "NAME*", "*.EXT") be told by a
// compare of their fixed bytes; every name is matched against the search's
// pattern, so a folder of 50,000 names costs this 50,000 times.
#pragma once

namespace dos {

// `pattern` matches `name` (not empty): `*` any run, `?` exactly one byte,
// letter case (A to Z) ignored; a pattern ending in ".*" also matches a name
// without a dot that the rest of it matches; a wildcard never matches a
// leading "." unless the pattern starts with one.
bool wild_match(const char* pattern, const char* name);

// How a pattern is matched: as wild_match does it, or by its fixed bytes.
enum class WildShape {
    general,
    any,    // "*" or "*.*": every name but a hidden one
    prefix, // the fixed bytes then "*", the fixed bytes not ending in "."
    suffix, // "*" then the fixed bytes
};

struct WildPlan {
    WildShape shape;
    const char* fixed; // prefix, suffix: the pattern's bytes without the star
    int fixed_length;  // their number, at least 1
};

// The plan of `pattern`, which must stay as it is while the plan is used.
WildPlan plan_wild(const char* pattern);

// What wild_match(pattern, name) answers, for the pattern `plan` was made of.
bool wild_match_planned(const WildPlan& plan, const char* pattern, const char* name);

} // namespace dos
