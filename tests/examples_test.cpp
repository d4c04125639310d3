// The built binary on a file of the example lines, searched for each example
// text: every line is tried for every text, the exact test first, so each
// text's expected reports cover the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

const std::string backspaces(12, '\b');

// Line n of the file is lines[n - 1].
const std::vector<std::string> lines = {
    "the assembly line",     // 1
    "Assembly language",     // 2
    "the asembly of parts",  // 3
    "assemble the parts",    // 4
    "ELIZABETH the first",   // 5
    "Queen Elisabet II",     // 6
    "EVOLUTION",             // 7
    "evolution des especes", // 8
    "involution",            // 9
    "xyz",                   // 10
    "b.c",                   // 11
    "bcd",                   // 12
    "1234",                  // 13
    "y\tellox",              // 14
    "y ellox",               // 15
    "xxxxxxx progran",       // 16
    "margorp progran",       // 17
    "hell. hell.",           // 18
    "prggram rpogram",       // 19
    "ello, world",           // 20
};

struct Report {
    int line;     // line number
    int position; // offset in the line that the report is at
};

struct Search {
    const char* what;
    std::string text;
    std::vector<Report> reports;
};

// For each text, the lines reported and where: by the exact test at the
// first occurrence, otherwise where the window scan settles.
const std::vector<Search> searches = {
    {"assembly",
     "assembly",
     {
         {1, 4}, // exact
         {2, 0}, // case differs
         {3, 4}, // the window at 2 is tried and fails first
         {4, 0},
     }},
    {"Elizabeth", "Elizabeth", {{5, 0}, {6, 6}}},
    {"evolution with an e acute", "\x82volution", {{7, 0}, {8, 0}, {9, 2}}},
    {"a",
     "a",
     {
         {1, 4},   // exact
         {2, 10},  // exact
         {3, 4},   // exact
         {4, 0},   // exact
         {5, 4},   // Z at 3 is accepted first, then A at 4 wins
         {6, 10},  // exact
         {10, 2},  // z has no class
         {11, 1},  // nor has the full stop
         {14, 1},  // the tab
         {16, 13}, // exact
         {17, 1},  // exact
         {18, 10}, // the full stop at 10 ties with the one at 4
         {19, 5},  // exact
         {20, 6},  // w ties with the comma at 4
     }},
    {"hello", "hello", {{14, 1}, {18, 6}}},
    {"program", "program", {{16, 8}, {19, 9}}},
};

std::string file_of(const std::vector<std::string>& file_lines) {
    std::string content;
    for (const std::string& line : file_lines)
        content += line + "\n";
    return content;
}

std::string padded(const std::string& text, size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// The line from 30 characters before the position, at most 60 of them,
// tabs shown as spaces.
std::string excerpt(std::string line, int position) {
    std::replace(line.begin(), line.end(), '\t', ' ');
    return line.substr(static_cast<size_t>(std::max(0, position - 30)), 60);
}

std::string expected_err(const std::string& name, const std::vector<std::string>& file_lines,
                         const std::vector<Report>& reports, int shift) {
    std::string err = backspaces + padded(name, 12);
    for (const Report& report : reports)
        err += backspaces + padded(name, 12) + " " + padded(std::to_string(report.line), 4) + ":" +
               excerpt(file_lines[static_cast<size_t>(report.line - 1)], report.position + shift) +
               "\n";
    const size_t count = reports.size();
    err += backspaces + std::to_string(count) + (count > 1 ? " matches" : " match") + ", X kO/s\n";
    return err;
}

void search_each_text(const std::vector<std::string>& file_lines, int shift) {
    TempDir dir;
    dir.write("lines.txt", file_of(file_lines));
    for (const Search& search : searches) {
        SCOPED_TRACE(search.what);
        const RunResult result = run_tolvar(dir.path(), {search.text, "lines.txt"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        const std::string expected = expected_err("lines.txt", file_lines, search.reports, shift);
        // Shown with the control bytes spelled out, a line per report.
        EXPECT_EQ(visible(strip_speed(result.err)), visible(expected));
    }
}

TEST(WorkedExamples, ReportTheExampleLinesForEachText) {
    search_each_text(lines, 0);
}

TEST(WorkedExamples, ReportAtTheScannedPosition) {
    // The lines are short, so their excerpts start at their first character
    // wherever the report is. Led by an x and 39 spaces, each report moves
    // 40 characters on and its excerpt starts 30 - position spaces before
    // the line: the excerpt shows the position. No window at the x passes
    // the signature test for any of the texts, and none starts at a space,
    // so the scan settles as before.
    std::vector<std::string> shifted;
    for (const std::string& line : lines)
        shifted.push_back("x" + std::string(39, ' ') + line);
    search_each_text(shifted, 40);
}

} // namespace
