// The whole file search on an arbitrary file, listed as the walk lists it
// and searched by the run's workers, often in parts: what it prints must
// keep every report inside its line, each excerpt at most 60 characters and
// the line numbers increasing, char_total must be the sum of the trimmed
// lengths, and the report lines must be those of the plain procedure (each
// line read by the byte-at-a-time model, trimmed, tested exactly and then by
// the window scan, over its characters when it is UTF-8), whatever the
// workers and wherever the parts start.
//
// Input: the search text up to the first line feed (at most 80 bytes taken),
// then the file. A text that starts with the byte 0xFF loses it and has the
// file repeated to more than a buffer, so that lines longer than the
// buffer come up too; its text is then cut to 24 bytes, and the line feeds
// but the last repeated_lines_max become blanks. The number of
// workers (0 to 3), the size of the parts and the form of the kernels (each
// form this machine runs) come from a hash of the input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include "dos/dos.h"
#include "match/filter/filter.h"
#include "match/kernels.h"
#include "match/scan/batch.h"
#include "match/scan/scan.h"
#include "match/units/utf8.h"
#include "run/run.h"
#include "run/work.h"
#include "tests/fuzz/text_model.h"

namespace {

constexpr char entry_name[] = "FUZZ.TXT";
constexpr size_t repeated_size = buffer_size + 2000;
constexpr size_t long_file_text_max = 24;
// A line the plain lines stop at (a zero byte, say) costs the line masks of
// a block each time, and every line costs the plain procedure's model: a
// repeated file of short lines of those took the instrumented search 3 to 5
// seconds an input. The lines kept, those at the end, still reach past the
// buffer.
constexpr size_t repeated_lines_max = 1000;
char units[buffer_size];
ScanScratch scratch;
Pattern pattern;

// The program prints to standard error: during a search it goes to
// `captured`, while the sanitizers report on the saved descriptor.
int saved_stderr = -1;
int captured = -1;
int file_fd = -1;

void check(bool ok, const char* what) {
    if (!ok) {
        ::dup2(saved_stderr, 2);
        std::fprintf(stderr, "file search: %s\n", what);
        std::abort();
    }
}

void set_up() {
    saved_stderr = ::dup(2);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(saved_stderr)));
    captured = ::memfd_create("stderr", 0);
    file_fd = ::memfd_create("file", 0);
    check(saved_stderr >= 0 && captured >= 0 && file_fd >= 0, "set-up failed");
}

void replace_content(int fd, std::string_view content) {
    check(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0, "truncate failed");
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t put = ::write(fd, content.data() + done, content.size() - done);
        check(put > 0, "write failed");
        done += static_cast<size_t>(put);
    }
}

std::string read_back(int fd) {
    std::string text;
    check(::lseek(fd, 0, SEEK_SET) == 0, "seek failed");
    char chunk[65536];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(got));
    return text;
}

std::string left(std::string text, size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// The report lines of the plain procedure, and the sum of trimmed lengths.
std::string expected_reports(std::string_view file, std::int64_t& char_total) {
    std::string out;
    // A byte order mark opening the file is not text of line 1.
    if (file.substr(0, 3) == "\xEF\xBB\xBF")
        file.remove_prefix(3);
    model::TextReader reader(file);
    std::int64_t line_number = 0;
    while (const std::optional<std::string> raw = reader.next_line(buffer_size)) {
        std::string line = model::trimmed(*raw);
        ++line_number;
        const int length = static_cast<int>(line.size());
        char_total += length;
        // A UTF-8 line counts characters: `at` holds the byte offset of each.
        // A combining mark belongs to the character before it.
        const int unit_length = utf8_units(line.c_str(), length, pattern.units, units);
        std::vector<int> at;
        for (int i = 0; i < length; ++i) {
            std::uint32_t code = static_cast<unsigned char>(line[static_cast<size_t>(i)]);
            if (unit_length >= 0 &&
                ((code & 0xC0) == 0x80 ||
                 (i > 0 && code >= 0x80 && utf8_decode(line.c_str() + i, length - i, code) > 0 &&
                  is_combining_mark(code))))
                continue;
            at.push_back(i);
        }
        const int characters = static_cast<int>(at.size());
        at.push_back(length);
        const size_t exact =
            line.find(std::string_view(pattern.exact, static_cast<size_t>(pattern.exact_length)));
        int position = -1;
        if (exact != std::string::npos) {
            position = 0;
            while (position < characters &&
                   at[static_cast<size_t>(position) + 1] <= static_cast<int>(exact))
                ++position;
        } else if (unit_length >= 0) {
            position = scan_windows(units, unit_length, pattern, scratch);
        } else if (length > 0) {
            const bool remapped = cp437_units(line.c_str(), length, units) >= 0;
            position = scan_windows(remapped ? units : line.c_str(), length, pattern, scratch);
        }
        if (position < 0)
            continue;
        check(position < characters || (position == 0 && pattern.exact_length == 0),
              "a report position outside its line");
        const int start = position > 30 ? position - 30 : 0;
        const int stop = std::min(start + 60, characters);
        std::string excerpt = line.substr(
            static_cast<size_t>(at[static_cast<size_t>(start)]),
            static_cast<size_t>(at[static_cast<size_t>(stop)] - at[static_cast<size_t>(start)]));
        for (char& c : excerpt)
            if (c == '\t')
                c = ' ';
        out += std::string(12, '\b') + left(entry_name, 12) + " " +
               left(std::to_string(line_number), 4) + ":" + excerpt + "\n";
    }
    return out;
}

// The invariants read off the printed text alone.
void check_printed(const std::string& printed) {
    const std::string head = std::string(12, '\b') + left(entry_name, 12) + " ";
    long long last_number = 0;
    size_t start = 0;
    while (start < printed.size()) {
        const size_t end = printed.find('\n', start);
        check(end != std::string::npos, "a report line without its line feed");
        const std::string_view line(printed.data() + start, end - start);
        check(line.substr(0, head.size()) == head, "a report line without its name field");
        const size_t colon = line.find(':', head.size());
        check(colon != std::string_view::npos && colon >= head.size() + 4, "no line number field");
        long long number = 0;
        size_t i = head.size();
        for (; i < colon && line[i] >= '0' && line[i] <= '9'; ++i)
            number = number * 10 + (line[i] - '0');
        check(i > head.size(), "no line number");
        for (; i < colon; ++i)
            check(line[i] == ' ', "the line number is not left-justified");
        check(number > last_number, "line numbers do not increase");
        last_number = number;
        const std::string_view excerpt = line.substr(colon + 1);
        const int size = static_cast<int>(excerpt.size());
        const int characters = utf8_characters(excerpt.data(), size);
        check((characters >= 0 ? characters : size) <= 60, "an excerpt of more than 60 characters");
        start = end + 1;
    }
}

// The kernels of the filter, the window distances and the line masks all of
// one form, the pick-th of those this machine runs.
void choose_form(std::uint64_t pick) {
    KernelForm forms[3];
    std::uint64_t count = 0;
    for (const KernelForm form : {KernelForm::portable, KernelForm::v128, KernelForm::avx2})
        if (can_run(form))
            forms[count++] = form;
    match_kernels = match_kernels_of(forms[pick % count]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (saved_stderr < 0)
        set_up();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\n');
    if (split == std::string_view::npos)
        return 0;
    std::string_view text = input.substr(0, split);
    std::string file(input.substr(split + 1));
    if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xFF) {
        // Long texts against long lines of bytes without a class cost the
        // distance its most; the pieces do not need them.
        text = text.substr(1, long_file_text_max);
        if (!file.empty()) {
            const std::string once = file;
            while (file.size() < repeated_size)
                file += once;
            size_t feeds = static_cast<size_t>(std::count(file.begin(), file.end(), '\n'));
            for (size_t i = 0; feeds > repeated_lines_max; ++i)
                if (file[i] == '\n') {
                    file[i] = ' ';
                    --feeds;
                }
        }
    }
    text = text.substr(0, std::min<size_t>(text.size(), pattern_text_max));
    text = text.substr(0, text.find('\0'));

    prepare_pattern(pattern, text.data(), static_cast<int>(text.size()));
    run.totals = RunTotals{0, 0};
    run.field_width = 12;

    // Parts of a few bytes to a third of the file, so that most files are
    // searched in four parts or more.
    std::uint64_t hash = 14695981039346656037ull;
    for (std::uint8_t byte : input.substr(0, size))
        hash = (hash ^ byte) * 1099511628211ull;
    const std::int64_t least =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(file.size()) / 64);
    const std::int64_t most =
        std::max<std::int64_t>(least, static_cast<std::int64_t>(file.size()) / 3);
    shape_work(static_cast<int>(hash % 4),
               least + static_cast<std::int64_t>((hash >> 8) %
                                                 static_cast<std::uint64_t>(most - least + 1)));
    choose_form(hash >> 40);

    replace_content(file_fd, file);
    replace_content(captured, "");
    const std::string path = "C:\\proc\\self\\fd\\" + std::to_string(file_fd);
    check(::dup2(captured, 2) == 2, "dup2 failed");
    WorkShare& work = start_work(pattern);
    Job& job = next_job(work);
    job.kind = JobKind::entry;
    std::memcpy(job.name, entry_name, sizeof entry_name);
    job.opened = dos::open_text(path.c_str(), 0, &job.file) == 0;
    check(job.opened, "the file did not open");
    list_job(work);
    finish_work(work);
    ::dup2(saved_stderr, 2);

    const std::string progress = std::string(12, '\b') + left(entry_name, 12);
    std::string printed = read_back(captured);
    check(printed.substr(0, progress.size()) == progress, "no progress field first");
    printed.erase(0, progress.size());
    check_printed(printed);
    std::int64_t char_total = 0;
    const std::string expected = expected_reports(file, char_total);
    check(run.totals.char_total == char_total, "char_total is not the sum of the trimmed lengths");
    std::int64_t reports = 0;
    for (char c : printed)
        reports += c == '\n';
    check(run.totals.match_count == reports, "match_count is not the number of report lines");
    check(printed == expected, "the report lines differ from the plain procedure's");
    return 0;
}
