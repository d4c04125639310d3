// The standard error a run should give, built from its parts, and the
// checks that compare it byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/harness.h"

inline std::string backspaces(size_t count) {
    return std::string(count, '\b');
}

inline std::string left(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Columns a progress field for `name` takes on the console line.
inline size_t field_width(const std::string& name) {
    return std::max<size_t>(12, name.size());
}

// The progress field for `name`, backing over a field `before` columns wide.
inline std::string progress(const std::string& name, size_t before = 12) {
    return backspaces(before) + left(name, 12);
}

// A report line of the file `name`, which is the field now on the line.
inline std::string report(const std::string& name, long long line, const std::string& excerpt) {
    return backspaces(field_width(name)) + left(name, 12) + " " + left(std::to_string(line), 4) +
           ":" + excerpt + "\n";
}

// The closing line; "X" stands for a speed that strip_speed has removed.
inline std::string summary(long long count, const std::string& speed = "0.0", size_t before = 12) {
    return backspaces(before) + std::to_string(count) + (count > 1 ? " matches, " : " match, ") +
           speed + " kO/s\n";
}

// The name shown for the entry `entry` of the argument `argument`: the
// argument's directory part as typed (up to its last "/" or "\\"), then the
// entry's name.
inline std::string shown(const std::string& argument, const std::string& entry) {
    const size_t cut = argument.find_last_of("/\\");
    return (cut == std::string::npos ? "" : argument.substr(0, cut + 1)) + entry;
}

inline std::string cannot_open(const std::string& argument) {
    return "Cannot open " + argument + ".\n";
}

// The standard error of a run, built in order; it follows the width of the
// progress field now on the line.
class Expected {
  public:
    // The progress field of `name`.
    Expected& file(const std::string& name) {
        text_ += progress(name, width_);
        name_ = name;
        width_ = field_width(name);
        return *this;
    }
    // A report line of the file last shown.
    Expected& found(long long line, const std::string& excerpt) {
        text_ += report(name_, line, excerpt);
        return *this;
    }
    // A file whose one line "needle" is reported.
    Expected& needle(const std::string& name) { return file(name).found(1, "needle"); }
    Expected& cannot(const std::string& argument) {
        text_ += cannot_open(argument);
        return *this;
    }
    std::string end(long long count, const std::string& speed = "0.0") const {
        return text_ + summary(count, speed, width_);
    }

  private:
    std::string text_;
    std::string name_;
    size_t width_ = 12;
};

inline void expect_err(const RunResult& run, const std::string& expected) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err == expected) << "expected:\n"
                                     << visible(expected) << "\ngot:\n"
                                     << visible(run.err);
}

// For runs that read 1,024 characters or more, whose speed depends on the clock.
inline void expect_err_any_speed(const RunResult& run, const std::string& expected) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    const std::string got = strip_speed(run.err);
    EXPECT_TRUE(got == expected) << "expected:\n"
                                 << visible(expected) << "\ngot:\n"
                                 << visible(got);
}
