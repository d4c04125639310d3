// The walk over the file arguments: each argument's directory made current,
// its entries listed, each to be opened and then listed as a job.
#include <cstring>

#include "dos/dos.h"
#include "run/run.h"
#include "run/work.h"

namespace {

constexpr char esc_key = 27;

// Read-only, hidden and directory entries besides normal files, and a pipe
// that an argument names.
constexpr unsigned walk_mask = dos::attribute_read_only | dos::attribute_hidden |
                               dos::attribute_directory | dos::attribute_pipe;

void cannot_open(const char* argument) {
    Entry& entry = next_entry();
    entry.message = true;
    entry.argument = argument;
    list_entry();
}

// Lists the entries of one argument whose full path is `full`. Their names
// are shown after the argument's directory part as typed.
void walk_argument(const char* argument, char* full) {
    const int typed_length = typed_directory_length(argument);
    if (typed_length > typed_directory_max) {
        cannot_open(argument);
        return;
    }
    // What is left of the full path before its last backslash is the
    // directory part: C:\DOCS for C:\DOCS\*.TXT, the bare C: for the root.
    char directory[path_max + 1];
    const char* cut = std::strrchr(full, '\\');
    const size_t directory_length = static_cast<size_t>(cut - full);
    std::memcpy(directory, full, directory_length);
    directory[directory_length] = '\0';

    if (!switch_directory(directory)) {
        cannot_open(argument);
        return;
    }
    dos::FindRecord entry;
    if (dos::find_first(full, walk_mask, &entry) != 0) {
        cannot_open(argument);
        return;
    }
    do {
        if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0)
            continue;
        Entry& listed = next_entry();
        listed.message = false;
        listed.argument = argument;
        listed.directory_length = typed_length;
        const size_t name_size = std::strlen(entry.name) + 1;
        std::memcpy(listed.name, entry.name, name_size);
        // The directory part, a backslash and the entry's name always fit.
        std::memcpy(listed.path, directory, directory_length);
        listed.path[directory_length] = '\\';
        std::memcpy(listed.path + directory_length + 1, entry.name, name_size);
        listed.attribute = entry.attribute;
        list_entry();
    } while (dos::find_next(&entry) == 0);
}

} // namespace

char* put_backspaces(char* out) {
    std::memset(out, '\b', static_cast<size_t>(run.field_width));
    return out + run.field_width;
}

int typed_directory_length(const char* argument) {
    int length = 0;
    for (int i = 0; argument[i] != '\0'; ++i)
        if (argument[i] == '/' || argument[i] == '\\')
            length = i + 1;
    return length;
}

bool switch_directory(const char* path) {
    int letter = static_cast<unsigned char>(path[0]);
    if (letter >= 'a' && letter <= 'z')
        letter -= 'a' - 'A';
    const int drive = letter - 64;
    dos::select_drive(drive);
    if (dos::current_drive() != drive)
        return false;
    return dos::change_directory(path) == 0;
}

bool escape_pressed() {
    // A reader of a pipe sees each report soon after it is made.
    dos::flush_console_when_due();
    return dos::key_waiting() && dos::read_key() == esc_key;
}

void poll_keyboard() {
    if (escape_pressed())
        dos::end_program(0);
}

void walk_arguments(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
        // Every relative argument is taken from the starting directory, not
        // from the one made current for the argument before.
        char full[path_max + 1];
        if (dos::full_path(full, argv[i], run.saved_directory, sizeof full) == nullptr) {
            cannot_open(argv[i]);
            continue;
        }
        walk_argument(argv[i], full);
    }
}
