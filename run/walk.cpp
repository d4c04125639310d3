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

// The folders whose entries may still wait for their opens, oldest first,
// each with the entries listed when its last one was: a few are kept open, so
// that a shell's list that goes back and forth between folders opens each
// once in a while, and the oldest is closed once its entries are all opened.
constexpr int folder_max = 8;
struct Folder {
    char path[path_max + 1];
    int fd;
    std::int64_t listed; // entries listed when its last one was
};
Folder folders[folder_max];
int folders_open = 0;

// Closes the oldest folder, once every entry listed in it is opened.
void close_oldest_folder(WorkShare& s) {
    take_back_entries(s, folders[0].listed);
    dos::close_folder(folders[0].fd);
    for (int i = 1; i < folders_open; ++i)
        folders[i - 1] = folders[i];
    --folders_open;
}

// The folder record of the DOS directory `path`, opened when none is;
// its descriptor is -1 when it cannot be opened.
Folder& folder_of(WorkShare& s, const char* path) {
    for (int i = folders_open - 1; i >= 0; --i)
        if (std::strcmp(folders[i].path, path) == 0)
            return folders[i];
    if (folders_open == folder_max)
        close_oldest_folder(s);
    Folder& f = folders[folders_open++];
    std::strcpy(f.path, path);
    f.fd = dos::open_folder(path);
    f.listed = 0;
    return f;
}

void cannot_open(WorkShare& s, const char* argument) {
    Entry& entry = next_entry(s);
    entry.message = true;
    entry.argument = argument;
    list_entry(s);
}

// Lists the entries of one argument whose full path is `full`. Their names
// are shown after the argument's directory part as typed.
void walk_argument(WorkShare& s, const char* argument, char* full) {
    const int typed_length = typed_directory_length(argument);
    if (typed_length > typed_directory_max) {
        cannot_open(s, argument);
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
        cannot_open(s, argument);
        return;
    }
    dos::FindRecord entry;
    if (dos::find_first(full, walk_mask, &entry) != 0) {
        cannot_open(s, argument);
        return;
    }
    Folder& folder = folder_of(s, directory);
    do {
        if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0)
            continue;
        Entry& listed = next_entry(s);
        listed.message = false;
        listed.argument = argument;
        listed.directory_length = typed_length;
        const size_t name_size = std::strlen(entry.name) + 1;
        std::memcpy(listed.name, entry.name, name_size);
        listed.folder = folder.fd;
        listed.attribute = entry.attribute;
        listed.quiet = probe_result(s);
        list_entry(s);
        folder.listed = entries_listed_count(s);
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

void walk_arguments(WorkShare& s, int argc, char** argv, int first) {
    start_probes(s);
    for (int i = first; i < argc; ++i) {
        // Every relative argument is taken from the starting directory, not
        // from the one made current for the argument before.
        char full[path_max + 1];
        if (dos::full_path(full, argv[i], run.saved_directory, sizeof full) == nullptr) {
            cannot_open(s, argv[i]);
            continue;
        }
        walk_argument(s, argv[i], full);
    }
    stop_probes();
    while (folders_open > 0)
        close_oldest_folder(s);
}
