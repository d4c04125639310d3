// The search run: the entry, the walk over the named files, the file search
// and the summary at exit. The run's state is defined once, in state.cpp.
#pragma once

#include <cstdint>

#include "dos/dos.h"
#include "match/pattern.h"
#include "run/limits.h"

struct RunTotals {
    std::int64_t match_count; // report lines printed, >= 0
    std::int64_t char_total;  // sum of the trimmed lengths of all lines read, >= 0
};

// What the run keeps from its start to its closing line, owned by the
// thread that walks and writes; no worker reads or writes it.
struct RunState {
    RunTotals totals;                   // zero at start, raised as each search is written
    char saved_directory[path_max + 1]; // current directory at start, C:\... form
    std::uint32_t start_ticks;          // clock reading at start, hundredths of a second
    // Width of the progress field now on the console line, in columns: what
    // the next report or summary line backs over. 12 before any field was
    // shown; at most shown_name_max.
    int field_width;
};

extern RunState run;

// Writes run.field_width backspaces at `out`, which has room for them, and
// returns the end: they move the cursor back over the progress field.
char* put_backspaces(char* out);

// The length of the directory part of `argument` as typed: everything up to
// and including its last "/" or "\", 0 when it has none.
int typed_directory_length(const char* argument);

// Makes the drive named by the path's first letter current, then the path's
// directory. Returns true on success; the drive stays selected on failure.
bool switch_directory(const char* path);

struct WorkShare;

// Walks the file arguments argv[first, argc) in order, listing a job for
// every listed file and for every argument that cannot be opened, into the
// run's work `s`.
void walk_arguments(WorkShare& s, int argc, char** argv, int first);

// Writes what standard error has gathered when it is due; then, if a key is
// waiting, reads it: true for ESC. Any other key is consumed and ignored.
bool escape_pressed();

// As escape_pressed, and ESC ends the program through the exit routines
// with status 0.
void poll_keyboard();

// Removes the blanks (9 to 13 and 32) at both ends of the zero-terminated
// `line`, in place; returns the length left.
int trim_line(char* line);

// The exit routine: prints the closing line and restores the starting
// directory.
void print_run_summary();
