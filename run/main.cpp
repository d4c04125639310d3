// The entry: the usage check, the start-up of the run, then the walk.
#include <cstring>

#include "dos/dos.h"
#include "match/kernels.h"
#include "match/pattern.h"
#include "match/units/utf8.h"
#include "run/run.h"
#include "run/work.h"

#ifndef TOLVAR_VERSION
#define TOLVAR_VERSION "0"
#endif

namespace {

// The search text, prepared at start-up and read-only afterwards.
Pattern pattern;

// The é of the examples is byte 0x82.
const char usage_text[] =
    "Usage: TOLVAR <text> <filename(s)>\n"
    "Searches for <text> in the file(s) whose names are specified.\n"
    "Search is \"fuzzy\"; Words that are identical AND SIMILAR are returned.\n"
    "Examples:\n"
    "\tTOLVAR assembly BPI.TXT\n"
    "\tTOLVAR Elizabeth *.PLX *.MSG\n"
    "\tTOLVAR \x82volution *.*\n"
    "\tTOLVAR double FILE1.C FILE2.C FILE3.C\n"
    "Enjoy !\n"
    "tolvar " TOLVAR_VERSION "\n";

bool malformed(int argc, char** argv) {
    if (argc < 3)
        return true;
    const char* text = argv[1];
    // Refused rather than cut: a cut text would be a search for something
    // else. A UTF-8 text counts characters, any other bytes.
    const size_t bytes = std::strlen(text);
    if (bytes > static_cast<size_t>(pattern_bytes_max))
        return true;
    const int length = static_cast<int>(bytes);
    const int characters = utf8_characters(text, length);
    if ((characters >= 0 ? characters : length) > pattern_text_max)
        return true;
    return text[0] == '?' || (text[0] != '\0' && text[1] == '?');
}

} // namespace

int main(int argc, char** argv) {
    dos::console_open(); // first: its exit routine writes what the others print
    // The kernels, of the one form the processor is asked for, before any
    // thread runs.
    match_kernels = match_kernels_of(widest_form());
    if (malformed(argc, argv)) {
        dos::print("%s", usage_text);
        return 0;
    }
    dos::keyboard_open();

    prepare_pattern(pattern, argv[1], static_cast<int>(std::strlen(argv[1])));
    dos::add_exit_routine(print_run_summary);
    if (dos::current_directory(run.saved_directory, sizeof run.saved_directory) == nullptr)
        run.saved_directory[0] = '\0';
    run.start_ticks = dos::clock_ticks();

    WorkShare& work = start_work(pattern);
    walk_arguments(work, argc, argv, 2);
    finish_work(work);
    return 0;
}
