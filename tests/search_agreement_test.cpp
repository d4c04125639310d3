// The whole binary against a plain model of its file search, on seeded random
// files: the text-mode reading of lines, the trim, the exact test, the window
// scan and the report lines. The binary takes ordinary lines in place in its
// read-ahead and every other line through the text mode, and filters most
// windows before any distance; none of that may change a byte of the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tests/harness.h"
#include "tests/reference_scan.h"
#include "tests/rounds.h"

namespace {

// --- The model ------------------------------------------------------------------

// Bytes one text-mode read stores at most: one less than the line buffer.
constexpr size_t read_limit = 120000 - 1;

// The lines a text-mode reader gives for `file`, each as stored (line feed
// kept, carriage returns dropped, no Ctrl-Z), in pieces of at most read_limit.
std::vector<std::string> text_mode_lines(const std::string& file) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (;;) {
        std::string line;
        while (line.size() < read_limit && at < file.size()) {
            const char c = file[at++];
            if (c == '\r') {
                if (at == file.size())
                    break;
                line += file[at++]; // taken without a look at whether it is CR or Ctrl-Z
                if (line.back() == '\n')
                    break;
            } else if (c == '\x1a') {
                break; // when nothing is stored yet, the file ends here
            } else {
                line += c;
                if (c == '\n')
                    break;
            }
        }
        if (line.empty())
            break;
        lines.push_back(line);
    }
    return lines;
}

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The line as the search sees it: a zero-terminated string, trimmed.
std::string trimmed(const std::string& line) {
    const std::string text = line.substr(0, line.find('\0'));
    size_t end = text.size();
    while (end > 0 && is_blank(text[end - 1]))
        --end;
    size_t begin = 0;
    while (begin < end && is_blank(text[begin]))
        ++begin;
    return text.substr(begin, end - begin);
}

// The reference's recursion makes up to 3 to the power of the bound calls per
// window (the bound is 15 for 80 characters), and it looks up each byte's
// class in a list, per window: longer texts, and lines longer than 2,000
// bytes, go through table_scan instead, which
// Agreement.TableScanMatchesReference holds to the reference.
constexpr size_t recursion_max = 24;
constexpr size_t reference_line_max = 2000;

const std::array<std::uint32_t, 256>& mask_table() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> masks{};
        for (int c = 0; c < 256; ++c)
            masks[c] = reference::mask_of(static_cast<unsigned char>(c));
        return masks;
    }();
    return table;
}

std::uint32_t mask(char c) {
    return mask_table()[static_cast<unsigned char>(c)];
}

// The class distance as a plain table of edit costs, row by row over the
// window: exact below `bound`, `bound` otherwise (all the scan tells apart).
// Rows never get cheaper than the row before, so a row all at the bound ends it.
int row_distance(std::string_view window, std::string_view text, int bound) {
    std::array<int, 82> row{};
    std::array<int, 82> next{};
    const size_t n = text.size();
    for (size_t j = 0; j <= n; ++j)
        row[j] = static_cast<int>(j);
    for (size_t i = 0; i < window.size(); ++i) {
        next[0] = static_cast<int>(i + 1);
        int least = next[0];
        for (size_t j = 1; j <= n; ++j) {
            const int replaced =
                row[j - 1] +
                (reference::cached_key(window[i]) == reference::cached_key(text[j - 1]) ? 0 : 1);
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, replaced});
            least = std::min(least, next[j]);
        }
        if (least >= bound)
            return bound;
        row = next;
    }
    return std::min(row[n], bound);
}

// The window scan as the reference does it, with a table of the classes and
// the class distance above.
int table_scan(std::string_view line, std::string_view text) {
    const reference::Prepared prepared = reference::prepare(text);
    int signature_gate = prepared.signature_gate;
    int distance_gate = prepared.error_limit;
    int found = -1;
    for (size_t n = 0; n < line.size(); ++n) {
        if (line[n] == ' ')
            continue;
        const std::string_view window = line.substr(n, text.size());
        std::uint32_t signature = 0;
        for (char c : window)
            signature |= mask(c);
        const int c = std::popcount(signature ^ prepared.signature);
        if (c > signature_gate)
            continue;
        signature_gate = c;
        const int d = row_distance(window, text, prepared.error_limit + 1);
        if (d > distance_gate)
            continue;
        distance_gate = d;
        found = static_cast<int>(n);
    }
    return found;
}

int window_scan(std::string_view line, std::string_view text) {
    if (text.size() <= recursion_max && line.size() <= reference_line_max)
        return reference::scan(line, text);
    return table_scan(line, text);
}

std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

const std::string field_back(12, '\b');

// What a run over one file must print, and the lines behind it.
struct Expected {
    std::string err;                   // the speed as "X" when it depends on the clock
    bool clock_speed = false;          // 1,024 characters or more of line text
    std::vector<std::string> searched; // the trimmed lines, by line number - 1
};

Expected model_run(const std::string& file, const std::string& text, const std::string& name) {
    Expected expected;
    expected.err = field_back + padded(name, 12);
    long long matches = 0;
    long long characters = 0;
    for (const std::string& read : text_mode_lines(file)) {
        std::string line = trimmed(read);
        expected.searched.push_back(line);
        const size_t exact = line.find(text);
        long long position = exact == std::string::npos ? -1 : static_cast<long long>(exact);
        if (position < 0 && !line.empty())
            position = window_scan(line, text);
        if (position >= 0) {
            std::replace(line.begin(), line.end(), '\t', ' ');
            const size_t start = static_cast<size_t>(std::max(0LL, position - 30));
            expected.err += field_back + padded(name, 12) + " " +
                            padded(std::to_string(expected.searched.size()), 4) + ":" +
                            line.substr(start, 60) + "\n";
            ++matches;
        }
        characters += static_cast<long long>(line.size());
    }
    expected.clock_speed = characters >= 1024;
    expected.err += field_back + std::to_string(matches) + (matches > 1 ? " matches" : " match") +
                    ", " + (expected.clock_speed ? "X" : "0.0") + " kO/s\n";
    return expected;
}

// --- Comparison -------------------------------------------------------------------

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> pieces;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = std::min(text.find('\n', from), text.size());
        pieces.push_back(text.substr(from, end + 1 - from));
        from = end + 1;
    }
    return pieces;
}

// The line number of a report line, or 0 for any other piece of output.
size_t reported_number(const std::string& piece) {
    const size_t back = piece.rfind('\b');
    const size_t at = back == std::string::npos ? piece.size() : back + 1 + 12 + 1;
    size_t number = 0;
    for (size_t i = at; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i)
        number = number * 10 + static_cast<size_t>(piece[i] - '0');
    return number;
}

// Runs the binary on `file` for each of `texts`; true when every run printed
// what the model says. Reports the first difference and stops there.
bool agrees(const std::string& label, const std::string& file,
            const std::vector<std::string>& texts) {
    TempDir dir;
    dir.write("f.txt", file);
    for (const std::string& text : texts) {
        const Expected expected = model_run(file, text, "f.txt");
        const RunResult run = run_tolvar(dir.path(), {text, "f.txt"});
        const std::string got = expected.clock_speed ? strip_speed(run.err) : run.err;
        if (run.status == 0 && run.out.empty() && got == expected.err)
            continue;
        const std::vector<std::string> want = split_lines(expected.err);
        const std::vector<std::string> have = split_lines(got);
        size_t i = 0;
        while (i < want.size() && i < have.size() && want[i] == have[i])
            ++i;
        const std::string want_piece = i < want.size() ? want[i] : "(nothing)";
        const std::string have_piece = i < have.size() ? have[i] : "(nothing)";
        // The searched line behind each side, its first 300 bytes at most.
        std::string source;
        const size_t numbers[] = {reported_number(want_piece), reported_number(have_piece)};
        for (size_t number : numbers) {
            if (number < 1 || number > expected.searched.size() ||
                (number == numbers[1] && number == numbers[0] && !source.empty()))
                continue;
            const std::string& line = expected.searched[number - 1];
            source += "\ntrimmed line " + std::to_string(number) + " (" +
                      std::to_string(line.size()) + " bytes): " + visible(line.substr(0, 300));
        }
        ADD_FAILURE() << label << ", " << file.size() << "-byte file, search text \""
                      << visible(text) << "\" (" << text.size() << " bytes)\nstatus " << run.status
                      << ", standard output \"" << visible(run.out)
                      << "\"\nfirst difference at output line " << i + 1
                      << "\nexpected: " << visible(want_piece)
                      << "\ngot:      " << visible(have_piece) << source;
        return false;
    }
    return true;
}

// --- Random files -------------------------------------------------------------------

class Generator {
  public:
    explicit Generator(unsigned seed) : random_(seed) {}

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    int between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random_);
    }
    bool chance(int percent) { return below(100) < percent; }

    template <typename T> const T& pick(const std::vector<T>& items) {
        return items[static_cast<size_t>(below(static_cast<int>(items.size())))];
    }

    // Letters of the classes, the classless j k w z among them, and accents.
    char letter() {
        static const std::string lower = "abcdefghijklmnopqrstuvwxyz";
        static const std::string accents = "\x82\x8A\x84";
        if (chance(5))
            return accents[static_cast<size_t>(below(3))];
        const char c = lower[static_cast<size_t>(below(26))];
        return chance(15) ? static_cast<char>(c - 'a' + 'A') : c;
    }

    std::string word() {
        std::string w;
        const int length = between(1, 9);
        if (chance(8)) {
            for (int i = 0; i < length; ++i)
                w += static_cast<char>('0' + below(10));
            return w;
        }
        const int style = below(10); // lower, capitalised, upper or as letter() gives
        for (int i = 0; i < length; ++i) {
            char c = letter();
            if (style < 5 && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            else if ((style == 5 && i == 0) || style == 6)
                c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            w += c;
        }
        return w;
    }

    std::string separator() {
        static const std::vector<std::string> separators = {
            " ", " ",  " ", " ",  " ", "  ", "\t",   ", ", ". ", " - ", "; ",  "!", "?",
            "'", "\"", "(", ") ", "/", ":",  " \t ", "\f", "\v", "*",   "...", "--"};
        return pick(separators);
    }

    // Words and what separates them, cut to `length` bytes.
    std::string prose(size_t length) {
        std::string text;
        while (text.size() < length)
            text += word() + separator();
        text.resize(length);
        return text;
    }

    // A copy of `text` with one insertion, deletion or replacement.
    std::string edited(std::string text) {
        const int kind = text.empty() ? 0 : below(3);
        const size_t at = static_cast<size_t>(below(static_cast<int>(text.size()) + 1));
        const char c = chance(20) ? ' ' : letter();
        if (kind == 0)
            text.insert(at, 1, c);
        else if (kind == 1)
            text.erase(std::min(at, text.size() - 1), 1);
        else
            text[std::min(at, text.size() - 1)] = c;
        return text;
    }

    // `text` with letters in the other case and some of e, a as accented bytes.
    std::string recased(std::string text) {
        for (char& c : text) {
            if ((c == 'e' || c == 'E') && chance(50))
                c = chance(50) ? '\x82' : '\x8A';
            else if ((c == 'a' || c == 'A') && chance(50))
                c = '\x84';
            else if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    }

    // A search text of about `length` bytes cut from `source`, sometimes with
    // an edit or spaces inside or at an end; never one the command line
    // refuses (a zero byte cannot be passed, "?" first or second is usage).
    std::string search_text(const std::string& source, size_t length) {
        std::string from = source;
        while (from.size() < length)
            from += " " + prose(length);
        std::string text = from.substr(
            static_cast<size_t>(below(static_cast<int>(from.size() - length) + 1)), length);
        if (length > 2 && chance(25))
            text = edited(text);
        if (length > 3 && chance(15))
            text[static_cast<size_t>(between(1, static_cast<int>(text.size()) - 2))] = ' ';
        if (length > 1 && chance(10))
            text[chance(50) ? 0 : text.size() - 1] = ' ';
        text.resize(std::min<size_t>(text.size(), 80));
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\0' || text[i] == '\n' || (i < 2 && text[i] == '?'))
                text[i] = 'q';
        return text;
    }

    // A line holding something made of `text`: the text itself, one or two
    // edits of it, another case, or a piece of it, between other words.
    std::string planted(const std::string& text) {
        std::string middle = text;
        const int kind = below(6);
        if (kind == 1)
            middle = edited(text);
        else if (kind == 2)
            middle = edited(edited(text));
        else if (kind == 3)
            middle = recased(text);
        else if (kind == 4 && !text.empty())
            middle = text.substr(static_cast<size_t>(below(static_cast<int>(text.size()))));
        const std::string before = prose(static_cast<size_t>(below(40)));
        const std::string after = prose(static_cast<size_t>(below(40)));
        return before + (chance(50) ? " " : "") + middle + (chance(50) ? " " : "") + after;
    }

    // The bytes the text mode treats in its own way, and the blanks of the trim.
    std::string odd_bytes() {
        static const std::vector<std::string> odd = {
            "\r",   "\r",     "\r\r",     std::string(1, '\0'),        "\f",  "\v",
            "\x1a", "\r\x1a", "\x1a\x1a", "\r" + std::string(1, '\0'), "\t\t"};
        return pick(odd);
    }

    std::string with_odd_bytes(std::string line, int percent) {
        while (chance(percent)) {
            const size_t at = static_cast<size_t>(below(static_cast<int>(line.size()) + 1));
            line.insert(at, odd_bytes());
        }
        return line;
    }

    std::string leading_blanks() {
        static const std::vector<std::string> blanks = {" ", "\t", "  \t", "\v", "\f ", "\r "};
        return chance(10) ? pick(blanks) : "";
    }

    std::string ending() {
        const int r = below(100);
        if (r < 74)
            return "\n";
        if (r < 84)
            return "\r\n";
        if (r < 87)
            return "\r\r\n";
        if (r < 90)
            return "\x1a"; // the line ends, the next goes on after it
        if (r < 93)
            return "\r"; // the next line's first byte is taken as it is
        static const std::vector<std::string> trailing = {" \n", "\t\n", " \f\n", "\v\r\n"};
        return pick(trailing);
    }

    // A file of a few kilobytes at most, with lines planted for each text.
    std::string small_file(const std::vector<std::string>& texts,
                           const std::vector<std::string>& base) {
        std::string file;
        const int count = between(5, 70);
        const int stop_at = chance(8) ? below(count) : -1;
        for (int i = 0; i < count; ++i) {
            std::string line;
            const int r = below(100);
            if (r < 30)
                line = prose(static_cast<size_t>(below(100)));
            else if (r < 42)
                line = pick(base);
            else if (r < 82)
                line = planted(pick(texts));
            else if (r < 92) {
                const std::string& other = pick(base);
                line = other.substr(static_cast<size_t>(below(static_cast<int>(other.size()) + 1)));
            } else
                line = pick(std::vector<std::string>{"", " ", "\t \t", "\f", "  \v  "});
            line = leading_blanks() + with_odd_bytes(line, 8);
            if (i == stop_at)
                line = "\x1a" + line; // ends the file for good
            file += line + (i + 1 == count && chance(20) ? "" : ending());
        }
        return file;
    }

    // A file of at least `size` bytes of lines of 1 to 5,000 bytes, so that
    // lines straddle the ends of the 120,000-byte blocks read ahead.
    std::string long_lines_file(size_t size, const std::vector<std::string>& texts) {
        std::string file;
        while (file.size() < size) {
            std::string line = prose(static_cast<size_t>(between(1, 5000)));
            if (chance(15)) {
                const std::string middle = planted(pick(texts));
                line.insert(static_cast<size_t>(below(static_cast<int>(line.size()) + 1)), middle);
            }
            file += with_odd_bytes(line, 4) + (chance(85) ? "\n" : "\r\n");
        }
        return file;
    }

  private:
    std::mt19937 random_;
};

// Lengths of the search texts of the small files, in turn; 0 is the empty
// text, found at the start of every line, and the last stands for 23 to 80.
// 17, 22, 33, 41, 50 and 67 are filtered through fewer stretches than parts
// that cover the text.
const std::vector<size_t> text_lengths = {0, 1, 2, 5, 6, 8, 12, 17, 22, 33, 41, 50, 67, 80};

size_t text_length(Generator& generate, size_t turn) {
    const size_t length = text_lengths[turn % text_lengths.size()];
    return length == 80 ? static_cast<size_t>(generate.between(23, 80)) : length;
}

} // namespace

// The model's own scan gives what the reference gives, on texts short enough
// for the reference's recursion.
TEST(Agreement, TableScanMatchesReference) {
    Generator generate(20240611);
    for (int i = 0; i < 3000; ++i) {
        const size_t length = static_cast<size_t>(generate.chance(10) ? generate.between(1, 300)
                                                                      : generate.between(1, 12));
        const std::string line =
            generate.with_odd_bytes(generate.planted(generate.prose(length)), 5);
        const std::string text =
            generate.search_text(line, static_cast<size_t>(generate.between(1, 24)));
        ASSERT_EQ(table_scan(line, text), reference::scan(line, text))
            << "case " << i << ": line \"" << visible(line) << "\", text \"" << visible(text)
            << "\"";
    }
}

TEST(Agreement, SmallRandomFiles) {
    constexpr unsigned seed = 71993;
    const unsigned files = static_cast<unsigned>(rounds(220));
    for (unsigned n = 0; n < files; ++n) {
        Generator generate(seed + n);
        std::vector<std::string> base;
        for (int i = 0; i < 12; ++i)
            base.push_back(generate.prose(static_cast<size_t>(generate.below(90))));
        std::vector<std::string> texts;
        for (size_t t = 0; t < 2; ++t)
            texts.push_back(generate.search_text(generate.pick(base),
                                                 text_length(generate, 2 * size_t{n} + t)));
        const std::string file = generate.small_file(texts, base);
        if (!agrees("seed " + std::to_string(seed + n), file, texts))
            return;
    }
}

TEST(Agreement, CarriageReturnLineFeedThroughout) {
    Generator generate(5150);
    std::vector<std::string> texts;
    for (size_t length : {5, 8, 12, 30})
        texts.push_back(generate.search_text(generate.prose(60), length));
    std::string file;
    for (int i = 0; i < 300; ++i) {
        const std::string line = generate.chance(30)
                                     ? generate.planted(generate.pick(texts))
                                     : generate.prose(static_cast<size_t>(generate.below(70)));
        file += generate.leading_blanks() + line + (generate.chance(10) ? " " : "") + "\r\n";
    }
    agrees("carriage return and line feed", file, texts);
}

TEST(Agreement, LinesAcrossReadAheadBlocks) {
    const std::vector<std::vector<size_t>> lengths = {{8, 22, 57}, {1, 5, 12}, {0, 6, 30}};
    for (unsigned n = 0; n < lengths.size(); ++n) {
        Generator generate(880 + n);
        std::vector<std::string> texts;
        for (size_t length : lengths[n])
            texts.push_back(generate.search_text(generate.prose(200), length));
        const std::string file = generate.long_lines_file(300000, texts);
        if (!agrees("blocks, seed " + std::to_string(880 + n), file, texts))
            return;
    }
}

// Lines about as long as one read, and longer: read and searched in pieces.
// Each boundary line starts a file, so that it also begins a block read ahead
// and the in-place search could take it whole.
TEST(Agreement, LinesLongerThanARead) {
    Generator generate(4711);
    std::vector<std::string> texts;
    for (size_t length : {0, 5, 12})
        texts.push_back(generate.search_text(generate.prose(100), length));
    // Each text sits across the place where the read of a piece stops.
    auto long_line = [&](size_t length) {
        std::string line = generate.prose(length);
        for (size_t cut = read_limit; cut < length + 40; cut += read_limit) {
            const std::string& text = texts[static_cast<size_t>(generate.below(3))];
            const size_t at = std::min(cut - std::min(cut, text.size() / 2), line.size());
            line.replace(at, std::min(text.size(), line.size() - at), text);
        }
        return line.substr(0, length);
    };
    const std::string rest = generate.planted(texts[1]) + "\n" + generate.planted(texts[2]) +
                             "\nthe last line, without a line feed";
    for (size_t length : {read_limit - 2, read_limit - 1, read_limit, read_limit + 1}) {
        for (const std::string ending : {"\n", "\r\n"}) {
            const std::string file = long_line(length) + ending + rest;
            if (!agrees("a first line of " + std::to_string(length) + " bytes and " +
                            (ending == "\n" ? "LF" : "CR LF"),
                        file, texts))
                return;
        }
    }
    const std::string file = "a short first line\n" + long_line(250000) + "\n" + rest;
    agrees("a line of 250000 bytes", file, texts);
}

namespace {

// Bytes of code page 437 the generator writes nowhere else, standing in the
// model for characters of other scripts, and each such character in UTF-8:
// letters of their own (й twice, composed and decomposed; Ж and ж; ω; shin
// with a vowel mark; 北; a letter of four bytes; ς and Σ, which are σ) and
// letters that fold to Latin (ễ and ơ, 𝐀 of four bytes). Each character's
// first code point is no other's, and no mark starts one, so that the exact
// test finds the same occurrences in both forms.
const struct {
    unsigned char model;
    int own; // the letter it stands for, 0 for a letter of a class
    const char* utf8;
} scripts[] = {
    {0xE0, 1, "й"},  {0xE1, 1, "\xD0\xB8\xCC\x86"},
    {0xE2, 2, "Ж"},  {0xE3, 2, "ж"},
    {0xE4, 3, "ω"},  {0xE5, 4, "\xD7\xA9\xD6\xB8"},
    {0xE6, 5, "北"}, {0xE7, 6, "𠀀"},
    {0xE8, 7, "ς"},  {0xE9, 7, "Σ"},
    {0x88, 0, "ễ"},  {0x93, 0, "ơ"},
    {0x8E, 0, "𝐀"},
};

// The model's letters of their own.
std::array<int, 256> script_letters() {
    std::array<int, 256> letters{};
    for (const auto& c : scripts)
        letters[c.model] = c.own;
    return letters;
}

// `text` with the accented letters the generator writes in code page 437
// written in UTF-8 instead: the same characters.
std::string as_utf8(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\x82')
            out += "é";
        else if (c == '\x8A')
            out += "è";
        else if (c == '\x84')
            out += "ä";
        else if (const auto* s = std::find_if(
                     std::begin(scripts), std::end(scripts),
                     [c](const auto& e) { return e.model == static_cast<unsigned char>(c); });
                 s != std::end(scripts))
            out += s->utf8;
        else
            out += c;
    }
    return out;
}

// Accents on a third of the e and a, and letters of other scripts for a
// third of the o.
void add_letters(Generator& generate, std::string& text) {
    for (char& c : text) {
        if ((c == 'e' || c == 'a' || c == 'o') && generate.chance(33)) {
            if (c == 'e')
                c = generate.chance(70) ? '\x82' : '\x88';
            else if (c == 'a')
                c = generate.chance(70) ? '\x84' : '\x8E';
            else
                c = static_cast<char>(scripts[static_cast<size_t>(generate.below(
                                                  static_cast<int>(std::size(scripts))))]
                                          .model);
        }
    }
}

} // namespace

// The same files and texts in UTF-8 print the same report lines, in UTF-8:
// lines are matched and excerpts cut by characters, in place in the
// read-ahead and through the text mode alike.
TEST(Agreement, Utf8FormsOfTheSameFiles) {
    for (unsigned n = 0; n < 40; ++n) {
        Generator generate(9000 + n);
        std::vector<std::string> base;
        for (int i = 0; i < 12; ++i)
            base.push_back(generate.prose(static_cast<size_t>(generate.below(90))));
        std::vector<std::string> texts;
        for (size_t t = 0; t < 2; ++t)
            texts.push_back(generate.recased(generate.search_text(
                generate.pick(base), text_length(generate, 2 * size_t{n} + t))));
        std::string file = n + 1 == 40 ? generate.long_lines_file(300000, texts)
                                       : generate.small_file(texts, base);
        // Most lines hold an accent or a letter of another script.
        add_letters(generate, file);
        for (std::string& text : texts)
            if (generate.chance(50))
                add_letters(generate, text);
        TempDir dir;
        dir.write("f.txt", as_utf8(file));
        const reference::OwnLetters own(script_letters());
        for (const std::string& text : texts) {
            const std::string expected = strip_speed(as_utf8(model_run(file, text, "f.txt").err));
            const RunResult run = run_tolvar(dir.path(), {as_utf8(text), "f.txt"});
            const std::string got = strip_speed(run.err);
            ASSERT_TRUE(run.status == 0 && got == expected)
                << "seed " << 9000 + n << ", text \"" << visible(as_utf8(text)) << "\"\n"
                << "expected:\n"
                << visible(expected) << "\ngot:\n"
                << visible(got);
        }
    }
}
