// The file search: each line of an open file read, trimmed, tested and, when
// it holds the search text, reported.
#include <cstring>

#include "dos/dos.h"
#include "match/scan.h"
#include "run/run.h"

namespace {

// Both live for the whole run: nothing is allocated per file or per line.
char read_buffer[buffer_size];
char line_buffer[buffer_size];

// Lines between two looks at the keyboard.
constexpr int poll_interval = 200;

// Characters of the line shown before the report position, and in all.
constexpr int excerpt_lead = 30;
constexpr int excerpt_width = 60;

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void report(char* line, int position, const char* entry_name, std::int64_t line_number) {
    for (char* p = line; *p != '\0'; ++p)
        if (*p == '\t')
            *p = ' ';
    const int start = position > excerpt_lead ? position - excerpt_lead : 0;
    dos::print("%.*s%-12s %-4lld:%.*s\n", field_width, backspaces.data(), entry_name,
               static_cast<long long>(line_number), excerpt_width, line + start);
}

} // namespace

int trim_line(char* line) {
    int length = static_cast<int>(std::strlen(line));
    while (length > 0 && is_blank(line[length - 1]))
        line[--length] = '\0';
    int lead = 0;
    while (lead < length && is_blank(line[lead]))
        ++lead;
    if (lead > 0) {
        length -= lead;
        std::memmove(line, line + lead, static_cast<size_t>(length) + 1);
    }
    return length;
}

int search_file(dos::TextFile* file, const char* entry_name) {
    dos::set_buffer(file, read_buffer, buffer_size);
    std::int64_t line_number = 0;
    while (dos::read_line(file, line_buffer, buffer_size) >= 0) {
        const int length = trim_line(line_buffer);
        ++line_number;
        int position = -1;
        if (const char* hit = std::strstr(line_buffer, pattern.text))
            position = static_cast<int>(hit - line_buffer);
        else if (length != 0)
            position = scan_windows(line_buffer, length, pattern);
        if (position >= 0) {
            report(line_buffer, position, entry_name, line_number);
            ++totals.match_count;
        }
        totals.char_total += length;
        if (line_number % poll_interval == 0)
            poll_keyboard();
    }
    return 1;
}
