// The platform layer's own rules: full paths, text-mode line reading, of
// files and of pipes, and the console's gathered output.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/name_sort.h"
#include "dos/wild_match.h"
#include "tests/sockets.h"

namespace fs = std::filesystem;

namespace {

// --- Full paths ---------------------------------------------------------------

struct PathCase {
    const char* path;
    const char* base;
    const char* expected; // nullptr: the full path cannot be formed
};

std::string shown(const char* text) {
    return text == nullptr ? std::string("(none)") : std::string(text);
}

// A file in a fresh temporary directory, named by its DOS path.
class ScratchFile {
  public:
    ScratchFile() {
        std::string pattern = (fs::temp_directory_path() / "tolvar-dos-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        host_ = folder_ + "/file.txt";
        dos_ = "C:" + host_;
        std::replace(dos_.begin(), dos_.end(), '/', '\\');
    }
    ~ScratchFile() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void write(const std::string& content) const {
        std::ofstream file(host_, std::ios::binary | std::ios::trunc);
        file.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    const std::string& folder() const { return folder_; }
    const std::string& dos_path() const { return dos_; }

  private:
    std::string folder_;
    std::string host_;
    std::string dos_;
};

// The descriptors this process holds open now.
int open_descriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Where read_all takes the content from.
enum class Source {
    file, // the scratch file
    pipe, // a pipe named through /proc/self/fd, written a byte at a time
};

// A pipe whose writer sends `content` one byte a write, then closes it.
class TrickledPipe {
  public:
    explicit TrickledPipe(const std::string& content) {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        writer_ = std::thread([this, content] {
            // A reader that stops early (at a Ctrl-Z) makes a write fail with
            // EPIPE; the signal stays blocked with this thread.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            for (const char c : content)
                if (::write(fds_[1], &c, 1) != 1)
                    break;
            ::close(fds_[1]);
        });
    }
    ~TrickledPipe() {
        ::close(fds_[0]); // a writer still going gets EPIPE
        writer_.join();
    }
    TrickledPipe(const TrickledPipe&) = delete;
    TrickledPipe& operator=(const TrickledPipe&) = delete;

    std::string dos_path() const { return "C:\\proc\\self\\fd\\" + std::to_string(fds_[0]); }

  private:
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

// Every line read_line gives for `content`, read through a buffer of
// `buffer_size` bytes with room `n`; "(end)" stands for the -1 at the end,
// which must come twice.
std::vector<std::string> read_all(const ScratchFile& scratch, const std::string& content,
                                  int buffer_size, int n, Source source = Source::file) {
    dos::TextFile file;
    std::unique_ptr<TrickledPipe> pipe;
    if (source == Source::file) {
        scratch.write(content);
        if (dos::open_text(scratch.dos_path().c_str(), 0, &file) != 0)
            return {"(cannot open)"};
    } else {
        pipe = std::make_unique<TrickledPipe>(content);
        if (dos::open_text(pipe->dos_path().c_str(), dos::attribute_pipe, &file) != 0)
            return {"(cannot open)"};
    }
    std::vector<char> buffer(static_cast<size_t>(buffer_size));
    dos::set_buffer(&file, buffer.data(), buffer_size);
    std::vector<std::string> lines;
    std::vector<char> out(static_cast<size_t>(n) + 16, '#');
    // Every line but the end holds a byte at least: more calls mean a fault.
    for (size_t guard = 0; guard <= content.size(); ++guard) {
        std::fill(out.begin(), out.end(), '#');
        const int got = dos::read_line(&file, out.data(), n);
        if (got < 0) {
            lines.push_back("(end)");
            if (dos::read_line(&file, out.data(), n) >= 0)
                lines.push_back("(more after the end)");
            break;
        }
        std::string line(out.data(), static_cast<size_t>(got));
        if (got > n - 1)
            line += "(over n - 1)";
        if (out[static_cast<size_t>(got)] != '\0')
            line += "(not terminated)";
        if (std::any_of(out.begin() + n, out.end(), [](char c) { return c != '#'; }))
            line += "(written past n)";
        lines.push_back(line);
    }
    dos::close_text(&file);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        for (unsigned char c : line) {
            if (c == '\n')
                text += "\\n";
            else if (c == '\r')
                text += "\\r";
            else if (c == 26)
                text += "^Z";
            else if (c < 32)
                text += "\\x" + std::to_string(c);
            else
                text += static_cast<char>(c);
        }
        text += " | ";
    }
    return text;
}

} // namespace

TEST(FullPath, ResolvesAgainstTheBaseDirectory) {
    const char* ana = "C:\\home\\ana";
    const PathCase cases[] = {
        {"x.txt", ana, "C:\\home\\ana\\x.txt"},
        {"*.txt", ana, "C:\\home\\ana\\*.txt"},
        {"docs/x.txt", ana, "C:\\home\\ana\\docs\\x.txt"},
        {"docs\\x.txt", ana, "C:\\home\\ana\\docs\\x.txt"},
        {"a/b\\c", ana, "C:\\home\\ana\\a\\b\\c"},
        {"a//b\\\\c", ana, "C:\\home\\ana\\a\\b\\c"},
        {"a/", ana, "C:\\home\\ana\\a"},
        {".", ana, "C:\\home\\ana"},
        {"./x", ana, "C:\\home\\ana\\x"},
        {"..", ana, "C:\\home"},
        {"../bob/./y.c", ana, "C:\\home\\bob\\y.c"},
        {"a/../../b", ana, "C:\\home\\b"},
        {"../..", ana, "C:\\"},
        {"../../../..", ana, "C:\\"},
        {"../../../etc", ana, "C:\\etc"},
        {"..", "C:\\", "C:\\"},
        {"x", "C:\\", "C:\\x"},
        // From the root.
        {"/etc/passwd", ana, "C:\\etc\\passwd"},
        {"\\etc\\passwd", ana, "C:\\etc\\passwd"},
        {"/", ana, "C:\\"},
        {"/..", ana, "C:\\"},
        {"/etc/../usr", ana, "C:\\usr"},
        // Drive C, in either case.
        {"C:\\etc", ana, "C:\\etc"},
        {"c:/etc", ana, "C:\\etc"},
        {"C:\\", ana, "C:\\"},
        {"C:x.txt", ana, "C:\\home\\ana\\x.txt"},
        {"c:..", ana, "C:\\home"},
        {"C:", ana, "C:\\home\\ana"},
        // No other drive.
        {"D:\\x", ana, nullptr},
        {"d:x", ana, nullptr},
        {"Q:*.c", ana, nullptr},
        {"a:", ana, nullptr},
        {"Z:\\", ana, nullptr},
        // An empty path names nothing, not the base.
        {"", ana, nullptr},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " from " + c.base);
        char out[261];
        const char* got = dos::full_path(out, c.path, c.base, sizeof out);
        if (c.expected == nullptr) {
            EXPECT_EQ(got, nullptr) << shown(got);
        } else {
            ASSERT_EQ(got, out);
            EXPECT_STREQ(out, c.expected);
        }
    }
}

TEST(FullPath, RefusesAResultThatDoesNotFit) {
    // "C:\" and 257 more characters: 260 in all, which 261 bytes hold.
    const std::string name(257, 'n');
    const std::string full = "C:\\" + name;
    ASSERT_EQ(full.size(), 260u);
    struct Case {
        std::string path;
        const char* base;
        int size;
        bool fits;
    } cases[] = {
        {name, "C:\\", 261, true},
        {name + "x", "C:\\", 261, false},
        {"\\" + name, "C:\\home", 261, true},
        {"/" + name + "x", "C:\\home", 261, false},
        {"C:" + name, "C:\\", 261, true},
        {name, "C:\\", 260, false},
        {"abc", "C:\\", 7, true}, // "C:\abc" and its terminator
        {"abc", "C:\\", 6, false},
        {"..", "C:\\", 4, true}, // the root alone: "C:\"
        {"..", "C:\\", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.path.size()) + " characters, size " + std::to_string(c.size));
        std::vector<char> out(static_cast<size_t>(c.size) + 8, '#');
        const char* got = dos::full_path(out.data(), c.path.c_str(), c.base, c.size);
        EXPECT_EQ(got != nullptr, c.fits);
        if (got != nullptr) {
            EXPECT_LT(std::strlen(out.data()), static_cast<size_t>(c.size));
        }
        for (size_t i = static_cast<size_t>(c.size); i < out.size(); ++i)
            EXPECT_EQ(out[i], '#') << "written past the size at " << i;
    }
}

// --- Text files ---------------------------------------------------------------

TEST(TextFile, ReadsLinesByTextModeRules) {
    const std::string end = "(end)";
    struct Case {
        const char* what;
        std::string content;
        int n;
        std::vector<std::string> lines;
    } cases[] = {
        {"lines keep their line feed", "abc\ndef\n", 100, {"abc\n", "def\n", end}},
        {"a last line without line feed", "abc\nde", 100, {"abc\n", "de", end}},
        {"an empty file", "", 100, {end}},
        {"empty lines", "\n\n", 100, {"\n", "\n", end}},
        {"CR LF", "a\r\nb\r\n", 100, {"a\n", "b\n", end}},
        {"a lone CR is dropped", "a\rb\n", 100, {"ab\n", end}},
        {"CR CR keeps the second", "a\r\rb\n", 100, {"a\rb\n", end}},
        {"CR CR LF", "a\r\r\n", 100, {"a\r\n", end}},
        {"CR at the end of the file", "a\r", 100, {"a", end}},
        {"CR alone in the file", "\r", 100, {end}},
        {"CR then Ctrl-Z keeps the Ctrl-Z",
         "a\r\x1a"
         "b\n",
         100,
         {"a\x1a"
          "b\n",
          end}},
        {"CR then Ctrl-Z first in a line",
         "\r\x1a"
         "b\n",
         100,
         {"\x1a"
          "b\n",
          end}},
        {"Ctrl-Z first in the file",
         "\x1a"
         "abc\n",
         100,
         {end}},
        {"Ctrl-Z first in a line",
         "a\n\x1a"
         "b\nc\n",
         100,
         {"a\n", end}},
        {"Ctrl-Z after CR LF",
         "a\r\n\x1a"
         "b\n",
         100,
         {"a\n", end}},
        {"Ctrl-Z inside a line",
         "ab\x1a"
         "cd\nef\n",
         100,
         {"ab", "cd\n", "ef\n", end}},
        {"Ctrl-Z before a line feed", "ab\x1a\ncd\n", 100, {"ab", "\n", "cd\n", end}},
        {"Ctrl-Z, then Ctrl-Z first",
         "ab\x1a\x1a"
         "cd\n",
         100,
         {"ab", end}},
        {"Ctrl-Z at the end", "ab\x1a", 100, {"ab", end}},
        {"a zero byte is kept", std::string("a\0b\n", 4), 100, {std::string("a\0b\n", 4), end}},
        {"a run of zero bytes is kept, in pieces too",
         std::string(37, '\0') + "a\n",
         20,
         {std::string(19, '\0'), std::string(18, '\0') + "a", "\n", end}},
        {"pieces of n - 1 bytes", "abcdefg\n", 4, {"abc", "def", "g\n", end}},
        {"a line feed after a full piece", "abc\nd\n", 4, {"abc", "\n", "d\n", end}},
        {"a line that fits", "abc\n", 5, {"abc\n", end}},
        {"one byte at a time", "ab\n", 2, {"a", "b", "\n", end}},
        {"a dropped CR takes no room", "a\r\nb", 3, {"a\n", "b", end}},
        {"CR right after a full piece", "ab\r\ncd", 3, {"ab", "\n", "cd", end}},
        {"CR CR across pieces", "ab\r\rc\n", 3, {"ab", "\rc", "\n", end}},
        {"Ctrl-Z right after a full piece",
         "abc\x1a"
         "de\n",
         4,
         {"abc", end}},
    };
    ScratchFile scratch;
    // The host reads come in blocks of the buffer's size, or from a pipe in
    // whatever pieces its writer sent: the rules must hold where a block or a
    // piece ends, too.
    for (const Source source : {Source::file, Source::pipe}) {
        for (const int buffer_size : {120000, 1, 2, 3, 5}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.what) + ", buffer of " + std::to_string(buffer_size) +
                             (source == Source::pipe ? ", from a pipe" : ", from a file"));
                const std::vector<std::string> got =
                    read_all(scratch, c.content, buffer_size, c.n, source);
                EXPECT_EQ(joined(got), joined(c.lines));
            }
        }
    }
}

TEST(TextFile, ReadsALongFileAcrossBufferRefills) {
    ScratchFile scratch;
    std::string content;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string line = std::string(static_cast<size_t>(i % 97), 'a' + i % 26);
        content += line + (i % 3 == 0 ? "\r\n" : "\n");
        expected.push_back(line + "\n");
    }
    expected.push_back("(end)");
    EXPECT_TRUE(read_all(scratch, content, 4096, 120000) == expected);
}

TEST(TextFile, ReadsAsFarAsTheSizeWhenOpenedAndAFileEmptyThenToItsEnd) {
    // Bytes appended after the open are left out however the reads fall on
    // the size; a file of size 0 when opened, as the system's own files
    // give, is read to its end.
    struct Case {
        std::string before; // the file when opened
        int buffer_size;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\n", 4096, {"a\n", "b\n", "(end)"}},
        {"a\nb\n", 4, {"a\n", "b\n", "(end)"}}, // the size a full buffer
        {"a\nb\n", 3, {"a\n", "b\n", "(end)"}},
        {"a\nb", 4096, {"a\n", "b", "(end)"}}, // its last line ends at the size
        {"a\r", 4096, {"a", "(end)"}},         // a carriage return last: its line feed comes later
        {"", 4096, {"c\n", "d\n", "(end)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " in a buffer of " + std::to_string(c.buffer_size));
        ScratchFile scratch;
        scratch.write(c.before);
        dos::TextFile file;
        ASSERT_EQ(dos::open_text(scratch.dos_path().c_str(), 0, &file), 0);
        std::ofstream(scratch.folder() + "/file.txt", std::ios::binary | std::ios::app) << "c\nd\n";
        std::vector<char> buffer(static_cast<size_t>(c.buffer_size));
        dos::set_buffer(&file, buffer.data(), c.buffer_size);
        std::vector<std::string> lines;
        char line[64];
        for (int got = 0; got >= 0 && lines.size() < 10;) {
            got = dos::read_line(&file, line, sizeof line);
            lines.push_back(got < 0 ? "(end)" : std::string(line, static_cast<size_t>(got)));
        }
        dos::close_text(&file);
        EXPECT_EQ(joined(lines), joined(c.lines));
    }
}

TEST(TextFile, OpensRegularFilesAndNamedPipesOnlyWhenAskedWithoutWaiting) {
    ScratchFile scratch;
    scratch.write("x\n");
    std::string dos_folder = "C:" + scratch.folder();
    std::replace(dos_folder.begin(), dos_folder.end(), '/', '\\');
    ASSERT_EQ(::mkfifo((scratch.folder() + "/fifo").c_str(), 0600), 0);
    make_socket(scratch.folder() + "/socket");
    fs::create_symlink("file.txt", scratch.folder() + "/link");
    fs::create_symlink("gone", scratch.folder() + "/dead");
    // A name without wildcards, as find_first hands it out to the walk.
    constexpr unsigned named =
        dos::attribute_named | dos::attribute_directory | dos::attribute_pipe;
    constexpr int refused = dos::open_refused;
    constexpr int unlisted = dos::open_unlisted;
    struct Case {
        std::string path;
        unsigned attribute;
        int status; // what open_text answers
        bool stream;
    } cases[] = {
        {scratch.dos_path(), 0, 0, false},
        {scratch.dos_path(), dos::attribute_pipe, 0, false},
        {scratch.dos_path(), named, 0, false},
        {dos_folder + "\\link", 0, 0, false},
        {dos_folder + "\\link", named, 0, false},
        {dos_folder, 0, refused, false}, // a directory
        {dos_folder, dos::attribute_pipe, refused, false},
        {dos_folder, named, refused, false},
        {dos_folder, dos::attribute_named, unlisted, false},
        // Listed, then gone: still listed; named, never there.
        {dos_folder + "\\missing.txt", 0, refused, false},
        {dos_folder + "\\missing.txt", named, unlisted, false},
        {dos_folder + "\\dead", 0, refused, false},
        {dos_folder + "\\dead", named, unlisted, false},
        // None waits for a writer: there is none.
        {dos_folder + "\\fifo", 0, refused, false},
        {dos_folder + "\\fifo", dos::attribute_pipe, 0, true},
        {dos_folder + "\\fifo", named, 0, true},
        {dos_folder + "\\fifo", dos::attribute_named, unlisted, false},
        {dos_folder + "\\socket", 0, refused, false},
        {dos_folder + "\\socket", named, unlisted, false},
        {"C:\\dev\\null", dos::attribute_pipe, refused, false}, // a device
        {"C:\\dev\\null", named, unlisted, false},
    };
    const int before = open_descriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " with attribute " + std::to_string(c.attribute));
        dos::TextFile file;
        const int status = dos::open_text(c.path.c_str(), c.attribute, &file);
        EXPECT_EQ(status, c.status);
        if (status == 0) {
            EXPECT_EQ(file.stream, c.stream);
            dos::close_text(&file);
        }
        EXPECT_EQ(open_descriptors(), before);
    }
}

TEST(TextFile, PeekAtLeastGathersTheStartOfAPipeThatComesInPieces) {
    ScratchFile scratch;
    // A byte order mark and a line, a byte a write: however the reads fall,
    // the first look sees the three bytes of the mark.
    const std::string content = "\xEF\xBB\xBFline\n";
    for (int round = 0; round < 20; ++round) {
        TrickledPipe pipe(content);
        dos::TextFile file;
        ASSERT_EQ(dos::open_text(pipe.dos_path().c_str(), dos::attribute_pipe, &file), 0);
        char buffer[64];
        dos::set_buffer(&file, buffer, sizeof buffer);
        const char* data = nullptr;
        const int size = dos::peek_at_least(&file, 3, &data);
        ASSERT_GE(size, 3);
        EXPECT_EQ(std::string(data, 3), content.substr(0, 3));
        dos::take_buffered(&file, 3);
        char line[64];
        EXPECT_EQ(dos::read_line(&file, line, sizeof line), 5);
        EXPECT_STREQ(line, "line\n");
        EXPECT_EQ(dos::read_line(&file, line, sizeof line), -1);
        // At the end there is nothing more to gather.
        EXPECT_EQ(dos::peek_at_least(&file, 3, &data), 0);
        dos::close_text(&file);
    }
}

// --- A named file, looked up and opened ----------------------------------------

namespace {

std::string first_line(const std::string& dos_path) {
    dos::TextFile file;
    if (dos::open_text(dos_path.c_str(), 0, &file) != 0)
        return "(cannot open)";
    char buffer[64];
    dos::set_buffer(&file, buffer, sizeof buffer);
    char line[64];
    const int got = dos::read_line(&file, line, sizeof line);
    dos::close_text(&file);
    return got < 0 ? "(end)" : std::string(line, static_cast<size_t>(got));
}

} // namespace

// --- Directory search ---------------------------------------------------------

namespace {

// Every name a search of `pattern` hands out, in order.
std::vector<std::string> listed_names(const std::string& pattern) {
    std::vector<std::string> names;
    dos::FindRecord record;
    for (int found = dos::find_first(pattern.c_str(), dos::attribute_directory, &record);
         found == 0; found = dos::find_next(&record))
        names.emplace_back(record.name);
    return names;
}

// Makes the empty files `names` below `folder`, in the order given.
// Makes each of `names` in `folder` a name of one of a few empty files,
// `.linked0` to `.linked15` (made as needed): a link costs the file system
// about half what a new file does, and the folders here hold over 100,000
// names, more than a file system lets one file have.
void make_files(const std::string& folder, const std::vector<std::string>& names) {
    constexpr size_t files = 16;
    bool opened[files] = {};
    for (const std::string& name : names) {
        const size_t k = std::hash<std::string>{}(name) % files;
        const std::string linked = folder + "/.linked" + std::to_string(k);
        if (!opened[k]) {
            const int fd = ::open(linked.c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
            opened[k] = true;
        }
        ASSERT_EQ(::link(linked.c_str(), (folder + "/" + name).c_str()), 0) << name;
    }
}

} // namespace

TEST(DirectorySearch, ReadsAFolderOnceWhileItsNamesFitAndOnceEveryHalfStoreBeyond) {
    ScratchFile scratch;
    const std::string dos_folder = scratch.dos_path().substr(0, scratch.dos_path().rfind('\\'));
    // Names of 40 bytes, as a Maildir's are: each takes 45 bytes of the store.
    constexpr int name_length = 40;
    constexpr int fit = dos::name_store_bytes / (name_length + 5);
    std::vector<std::string> names;
    for (int i = 0; i < 2 * fit; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "n%06d.%032d", i, i % 977);
        names.emplace_back(name);
        ASSERT_EQ(names.back().size(), size_t{name_length});
    }
    // Made in a scrambled order, so that the directory does not give them sorted.
    std::vector<std::string> scrambled = names;
    std::mt19937 random(19);
    std::shuffle(scrambled.begin(), scrambled.end(), random);
    struct Step {
        size_t count;   // names in the folder
        int passes_max; // passes over it that listing them may take
    } steps[] = {{fit * 9 / 10, 1}, {size_t{2} * fit, (2 * fit + fit / 2 - 1) / (fit / 2)}};
    size_t made = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.count);
        make_files(scratch.folder(), {scrambled.begin() + static_cast<long>(made),
                                      scrambled.begin() + static_cast<long>(step.count)});
        made = step.count;
        std::vector<std::string> expected = {scrambled.begin(),
                                             scrambled.begin() + static_cast<long>(made)};
        std::sort(expected.begin(), expected.end());
        const int before = dos::directory_passes();
        const std::vector<std::string> got = listed_names(dos_folder + "\\n*");
        EXPECT_LE(dos::directory_passes() - before, step.passes_max);
        EXPECT_GE(dos::directory_passes() - before, 1);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected) << "not every name once, in bytewise order";
    }
}

TEST(DirectorySearch, ListsNamesInBytewiseOrderWhereTheirFirstBytesTieOrEnd) {
    // Names that tie in their first 8 bytes, or in the bytes after those all
    // the folder's names share; names shorter than 8 bytes or than what the
    // others share; bytes of 0x80 and above, which come after all others;
    // and names that begin others.
    std::vector<std::vector<std::string>> folders = {
        {"a",
         "b",
         "B",
         "~",
         "\x7f",
         "\x80",
         "\xc3\xa9",
         "\xff",
         "\xff\xff",
         "a\x7f",
         "a\x80",
         "ab",
         "abcdefgh",
         "abcdefgh\x01",
         "abcdefgh\x80",
         "abcdefgh\xff",
         "abcdefghi",
         "abcdefgh12345678",
         "abcdefgh12345678x",
         "abcdefgh1234567\x80",
         "abcde",
         "abcdf"},
        {"1700000001.M9", "1700000001.M10", "1700000001.M9x", "1700000001.M", "1700000001.",
         "1700000001.M\x80", "1700000001.M\xff\x01", "1700000001.M\x7f", "17000000012",
         "1700000001", "1700000001.M9\xff", "1700000001.MA", "1700000001.Ma"},
        {"same\x80\x80\x80\x80\x80\x61", "same\x80\x80\x80\x80\x80", "same\x80\x80\x80\x80\x81",
         "same\x80\x80\x80\x80", "same\x80\x80\x80\x80\x80\x80", "same\x7f\x80\x80\x80\x80\x80",
         "same\x80\x80\x80\x80\x7f", "same"},
        {}, // made below: two names of 40 are shorter than what the others share
    };
    for (int i = 0; i < 40; ++i)
        folders.back().push_back("shared-by-all-but-two-of-" + std::to_string(i * 7919 % 1000));
    folders.back()[20] = "shared-by-all-but";
    folders.back()[0] = "shared-by";
    for (const std::vector<std::string>& names : folders) {
        SCOPED_TRACE(names.front());
        ScratchFile scratch;
        const std::string dos_folder = scratch.dos_path().substr(0, scratch.dos_path().rfind('\\'));
        make_files(scratch.folder(), names);
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end()); // bytes compared as unsigned
        EXPECT_TRUE(listed_names(dos_folder + "\\*") == expected);
    }
}

namespace {

// What a watch of the listings was told, pass by pass.
struct WatchedPass {
    int folder = -1;
    std::map<std::string, int> files; // name: listing index
    bool ended = false;
    bool opened = true; // every file told could be opened through `folder` at the end
};

struct ListingLog {
    std::vector<WatchedPass> passes;
};

void log_begin(void* context, int folder) {
    auto& log = *static_cast<ListingLog*>(context);
    log.passes.emplace_back();
    log.passes.back().folder = folder;
}

void log_listed(void* context, int index, const char* name) {
    auto& log = *static_cast<ListingLog*>(context);
    EXPECT_FALSE(log.passes.empty() || log.passes.back().ended) << "told outside a pass";
    if (!log.passes.empty())
        log.passes.back().files[name] = index;
}

void log_end(void* context) {
    auto& log = *static_cast<ListingLog*>(context);
    WatchedPass& pass = log.passes.back();
    pass.ended = true;
    for (const auto& [name, index] : pass.files) {
        dos::TextFile file;
        pass.opened = pass.opened && dos::open_text_in(pass.folder, name.c_str(), 0, &file) == 0;
        dos::close_text(&file);
    }
}

// One name handed out: its listing index, and the pass it came in.
struct HandedName {
    std::string name;
    int index;
    size_t pass;
};

std::vector<HandedName> watched_names(const std::string& pattern, ListingLog& log) {
    const dos::ListingWatch watch = {&log, log_begin, log_listed, log_end};
    dos::watch_listings(&watch);
    std::vector<HandedName> names;
    dos::FindRecord record;
    for (int found = dos::find_first(pattern.c_str(), dos::attribute_directory, &record);
         found == 0; found = dos::find_next(&record))
        names.push_back({record.name, dos::listing_index(), log.passes.size() - 1});
    dos::watch_listings(nullptr);
    return names;
}

} // namespace

TEST(DirectorySearch, AWatchIsToldEachPlainFileAsListedAndEachNameHandedOutKeepsItsIndex) {
    ScratchFile scratch;
    const std::string& folder = scratch.folder();
    const std::string dos_folder = scratch.dos_path().substr(0, scratch.dos_path().rfind('\\'));
    std::vector<std::string> files;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%d", i * 7919 % 1000);
        files.emplace_back(name);
    }
    make_files(folder, files);
    fs::create_directory(folder + "/sub");
    fs::create_symlink(files[0], folder + "/link");
    fs::create_symlink("gone", folder + "/dead");
    ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "every type looked up" : "the types the directory gives");
        dos::ignore_entry_types(ignored);
        ListingLog log;
        const std::vector<HandedName> names = watched_names(dos_folder + "\\*", log);
        dos::ignore_entry_types(false);
        ASSERT_EQ(log.passes.size(), 1u);
        const WatchedPass& pass = log.passes[0];
        EXPECT_TRUE(pass.ended);
        EXPECT_TRUE(pass.opened) << "a file told could not be opened through the folder";
        // Only regular files by the type their entry gives: never a
        // directory, a link or what is looked up.
        EXPECT_EQ(pass.files.size(), ignored ? 0 : files.size());
        std::set<int> indices;
        for (const HandedName& handed : names) {
            SCOPED_TRACE(handed.name);
            EXPECT_GE(handed.index, 0);
            EXPECT_LT(handed.index, static_cast<int>(names.size()));
            EXPECT_TRUE(indices.insert(handed.index).second) << "an index given twice";
            const auto told = pass.files.find(handed.name);
            if (told != pass.files.end()) {
                EXPECT_EQ(handed.index, told->second);
            }
        }
        EXPECT_EQ(names.size(), files.size() + 2); // and sub, link
    }
    // A name without wildcards is not listed; an unwatched search is not told.
    ListingLog log;
    const std::vector<HandedName> named = watched_names(dos_folder + "\\" + files[0], log);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].index, -1);
    EXPECT_TRUE(log.passes.empty());
    ASSERT_FALSE(listed_names(dos_folder + "\\*").empty());
    EXPECT_EQ(dos::listing_index(), -1);
}

TEST(DirectorySearch, AWatchedPassWithMoreNamesThanTheStoreHoldsGivesNoIndex) {
    // Names of 250 bytes: each takes 255 of the store, so 1.3 times what
    // fits is listed in two passes at least, of which only the last holds
    // all it lists.
    ScratchFile scratch;
    const std::string dos_folder = scratch.dos_path().substr(0, scratch.dos_path().rfind('\\'));
    constexpr int name_length = 250;
    constexpr int fit = dos::name_store_bytes / (name_length + 5);
    std::vector<std::string> names;
    for (int i = 0; i < fit * 13 / 10; ++i) {
        const std::string number = std::to_string(i * 7919 % 100000);
        std::string name(name_length, 'n');
        name.replace(name_length - number.size(), number.size(), number);
        names.push_back(name);
    }
    make_files(scratch.folder(), names);
    ListingLog log;
    const int before = dos::directory_passes();
    const std::vector<HandedName> handed = watched_names(dos_folder + "\\n*", log);
    const int passes = dos::directory_passes() - before;
    ASSERT_GE(passes, 2);
    ASSERT_EQ(log.passes.size(), static_cast<size_t>(passes));
    ASSERT_EQ(handed.size(), names.size());
    size_t indexed = 0;
    for (const HandedName& name : handed) {
        const WatchedPass& pass = log.passes[name.pass];
        EXPECT_TRUE(pass.ended);
        if (name.pass + 1 < log.passes.size()) {
            EXPECT_EQ(name.index, -1) << "a name of a pass that dropped some";
            continue;
        }
        const auto told = pass.files.find(name.name);
        ASSERT_TRUE(told != pass.files.end()) << name.name;
        EXPECT_EQ(name.index, told->second);
        ++indexed;
    }
    EXPECT_GT(indexed, 0u);
}

TEST(DirectorySearch, KnowsWhatAnEntryIsWithoutTheTypesTheDirectoryGives) {
    ScratchFile scratch;
    scratch.write("x\n");
    const std::string& folder = scratch.folder();
    const std::string dos_folder = scratch.dos_path().substr(0, scratch.dos_path().rfind('\\'));
    fs::create_directory(folder + "/sub");
    ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
    make_socket(folder + "/socket");
    fs::create_symlink("file.txt", folder + "/to_file");
    fs::create_symlink("sub", folder + "/to_sub");
    fs::create_symlink("gone", folder + "/dead");
    fs::create_symlink("fifo", folder + "/to_fifo");
    ::symlink("/dev/null", (folder + "/to_device").c_str());
    // Listed: files and directories and links to them, each known for what
    // it is; never a pipe, a socket, a device or a dangling link.
    const std::vector<std::pair<std::string, unsigned>> expected = {
        {"file.txt", 0},
        {"sub", dos::attribute_directory},
        {"to_file", 0},
        {"to_sub", dos::attribute_directory},
    };
    for (const bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "every type looked up" : "the types the directory gives");
        dos::ignore_entry_types(ignored);
        std::vector<std::pair<std::string, unsigned>> got;
        dos::FindRecord record;
        for (int found = dos::find_first((dos_folder + "\\*").c_str(),
                                         dos::attribute_directory | dos::attribute_pipe, &record);
             found == 0; found = dos::find_next(&record))
            got.emplace_back(record.name, record.attribute);
        dos::ignore_entry_types(false);
        EXPECT_TRUE(got == expected);
    }
}

TEST(DirectorySearch, SortsNamesAsStrcmpDoesWhateverBytesTheyShare) {
    // Seeded folders of distinct names over few bytes, the lowest and highest
    // among them, of lengths that end within, at and past 8 bytes, so that
    // buckets of every size come up, of one byte or of many, each sorted by
    // the store's own sort and compared with strcmp's order; each mark's own
    // bit goes along with it.
    const char bytes[] = {'0', '1', '9', 'a', '\x01', '\x7f', '\x80', '\xff'};
    std::mt19937 random(30);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    constexpr int store_ints = 1 << 16;
    std::vector<int> store(store_ints);
    for (int round = 0; round < 60; ++round) {
        const int alphabet = 1 + pick(sizeof bytes);
        const std::string shared(static_cast<size_t>(pick(3) * 4), 'p');
        std::set<std::string> distinct;
        for (int tries = 1 + pick(3000); tries > 0; --tries) {
            std::string name = shared;
            for (int i = 1 + pick(12); i > 0; --i)
                name += bytes[pick(alphabet)];
            distinct.insert(name);
        }
        std::vector<std::string> names(distinct.begin(), distinct.end());
        std::shuffle(names.begin(), names.end(), random);
        char* text = reinterpret_cast<char*>(store.data());
        int* marks = store.data() + store_ints - static_cast<int>(names.size());
        int used = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            std::memcpy(text + used, names[i].c_str(), names[i].size() + 1);
            marks[i] = used * 2 + static_cast<int>(i % 2);
            used += static_cast<int>(names[i].size()) + 1;
        }
        std::memset(text + used, 0x55, 8);
        dos::sort_marks(store.data(), store_ints, static_cast<int>(names.size()));
        std::map<std::string, size_t> place; // where each name was in the store
        for (size_t i = 0; i < names.size(); ++i)
            place[names[i]] = i;
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end()); // bytes compared as unsigned
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(std::string(text + (marks[i] >> 1)), sorted[i]) << "round " << round;
            ASSERT_EQ(marks[i] & 1, static_cast<int>(place.at(sorted[i]) % 2));
        }
    }
}

// --- Wildcards ------------------------------------------------------------------

TEST(Wildcards, PlannedShapesAnswerAsTheGeneralMatcherDoes) {
    struct Case {
        const char* pattern;
        dos::WildShape shape;
        const char* matched;     // names it takes, separated by "|"
        const char* not_matched; // and names it does not
    };
    using dos::WildShape;
    const Case cases[] = {
        {"*", WildShape::any, "a|A.TXT|z000001|a.b.c|file.|\xc3\xa9|~", ".hidden|.|..|.txt"},
        {"*.*", WildShape::any, "a|readme|x.txt|file.", ".hidden|..|.x"},
        {"z*", WildShape::prefix, "z|Z|z000001|Zebra.txt|zz.", "az|.z|a|y"},
        {"Read*", WildShape::prefix, "readme|README.TXT|read", "rea|xreadme|.readme"},
        {".h*", WildShape::prefix, ".h|.hidden|.H.x", "h|hidden|x.h"},
        {"x.t*", WildShape::prefix, "x.t|X.TXT|x.tar.gz", "x|x.|xt|x.a"},
        {"\xc3\xa9*", WildShape::prefix, "\xc3\xa9|\xc3\xa9t\xc3\xa9", "\xc3\x89|e"},
        {"*.txt", WildShape::suffix, "a.txt|A.TXT|b.c.txt|x.Txt", ".txt|..txt|txt|a.txt.bak|a.tx"},
        {"*.", WildShape::suffix, "file.|a.b.", "file|.|.x."},
        {"*x", WildShape::suffix, "x|ax|AX|a.x", ".x|xa|a"},
        // The general matcher's: a fixed part ending in "." (the name
        // without a dot that "NAME.*" takes too), other wildcards, no star.
        {"file.*", WildShape::general, "file|FILE|file.|file.txt|file.a.b", "files|fil|.file"},
        {"a.*", WildShape::general, "a|a.b|A.", "ab|b.a|.a"},
        {".*", WildShape::general, ".hidden|.|..|.a.b", "a|a.b"},
        {"a*b", WildShape::general, "ab|axb|a.b|AxxB", "a|ba|abx"},
        {"?", WildShape::general, "a|Z", ".|ab|.a"},
        {"?*", WildShape::general, "a|ab", ".a"},
        {"**", WildShape::general, "a|a.b", ".a"},
        {"*?.txt", WildShape::general, "a.txt|ab.txt", ".txt|.a.txt"},
        {"*a*", WildShape::general, "a|bab|A", ".a|b"},
        {"readme", WildShape::general, "readme|README", "readme.txt|read"},
    };
    const auto split = [](const char* list) {
        std::vector<std::string> names;
        std::string rest = list;
        for (size_t bar; !rest.empty();
             rest = bar == std::string::npos ? "" : rest.substr(bar + 1)) {
            bar = rest.find('|');
            names.push_back(rest.substr(0, bar));
        }
        return names;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const dos::WildPlan plan = dos::plan_wild(c.pattern);
        EXPECT_EQ(plan.shape, c.shape);
        for (const bool expected : {true, false})
            for (const std::string& name : split(expected ? c.matched : c.not_matched)) {
                SCOPED_TRACE(name);
                EXPECT_EQ(dos::wild_match(c.pattern, name.c_str()), expected);
                EXPECT_EQ(dos::wild_match_planned(plan, c.pattern, name.c_str()), expected);
            }
    }
}

TEST(Wildcards, PlannedMatchEqualsTheGeneralOneOnRandomPatternsAndNames) {
    // Few letters, in both cases, with dots and a byte above 0x7f, so that
    // patterns and names often meet; a pattern of fixed bytes and one star
    // in half the cases, so that every shape comes up.
    const char letters[] = {'a', 'A', 'b', '.', 'z', 'Z', '\xc3'};
    std::mt19937 random(30);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto fixed = [&](int most) {
        std::string s;
        for (int i = pick(most + 1); i > 0; --i)
            s += letters[pick(sizeof letters)];
        return s;
    };
    int shaped = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string pattern;
        switch (pick(4)) {
        case 0:
            pattern = fixed(3) + "*";
            break;
        case 1:
            pattern = "*" + fixed(3);
            break;
        default:
            for (int i = 1 + pick(5); i > 0; --i) {
                const int k = pick(10);
                pattern += k == 0 ? '*' : k == 1 ? '?' : letters[pick(sizeof letters)];
            }
        }
        const dos::WildPlan plan = dos::plan_wild(pattern.c_str());
        shaped += plan.shape != dos::WildShape::general;
        for (int n = 0; n < 8; ++n) {
            const std::string name = letters[pick(sizeof letters)] + fixed(5);
            ASSERT_EQ(dos::wild_match_planned(plan, pattern.c_str(), name.c_str()),
                      dos::wild_match(pattern.c_str(), name.c_str()))
                << "pattern '" << pattern << "' name '" << name << "'";
        }
    }
    EXPECT_GT(shaped, 5000);
}

TEST(NamedFile, IsNotLookedAtBeforeItsOpenWhichOpensWhatIsThereThen) {
    ScratchFile scratch;
    scratch.write("first\n");
    std::ofstream(scratch.folder() + "/other.txt") << "other\n";
    const std::string dos_folder = scratch.dos_path().substr(0, scratch.dos_path().rfind('\\'));
    const int before = open_descriptors();
    dos::FindRecord record;
    // Named, and never opened, again and again: nothing opened, nothing left.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(dos::find_first(scratch.dos_path().c_str(), dos::attribute_directory, &record),
                  0);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_STREQ(record.name, "file.txt");
    EXPECT_EQ(record.attribute, dos::attribute_named | dos::attribute_directory);
    // Whatever is there by the open is what is read; whatever the name,
    // nothing is looked at: a name that is not there is handed out too.
    fs::rename(scratch.folder() + "/other.txt", scratch.folder() + "/file.txt");
    EXPECT_EQ(first_line(scratch.dos_path()), "other\n");
    ASSERT_EQ(dos::find_first((dos_folder + "\\none").c_str(), dos::attribute_pipe, &record), 0);
    EXPECT_EQ(record.attribute, dos::attribute_named | dos::attribute_pipe);
    // A dot name is handed out only for a mask with hidden entries.
    EXPECT_NE(dos::find_first((dos_folder + "\\.hidden").c_str(), 0, &record), 0);
    EXPECT_EQ(dos::find_first((dos_folder + "\\.hidden").c_str(), dos::attribute_hidden, &record),
              0);
    EXPECT_EQ(open_descriptors(), before);
}

// --- Console ------------------------------------------------------------------

namespace {

// Line `i` of what a console child prints: 30 bytes.
std::string console_line(int i) {
    char text[40];
    std::snprintf(text, sizeof text, "line %05d of the console test\n", i);
    return text;
}

// Everything `fd` gives until its end, or until nothing more comes within a
// minute.
std::string read_to_end(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (::poll(&ready, 1, 60000) <= 0)
            return text + "(no end)";
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<size_t>(got));
    }
}

int bytes_waiting(int fd) {
    int count = 0;
    ::ioctl(fd, FIONREAD, &count);
    return count;
}

enum class Ending { end_program, signal };

struct ConsoleCase {
    const char* what;
    bool terminal;      // standard error on a pseudo-terminal, else on a pipe
    int lines;          // printed, each with dos::print
    Ending ending;      // after the prints
    int signal_number;  // for Ending::signal
    bool ignored_first; // the child starts with `signal_number` ignored
};

// What a child printed before its end, all it printed, and how it ended.
struct ConsoleRun {
    std::string before_end;
    std::string all;
    int status = 0;
};

ConsoleRun run_console_child(const ConsoleCase& c) {
    ConsoleRun run;
    int out[2], ready[2], go[2];
    if (::pipe(out) != 0 || ::pipe(ready) != 0 || ::pipe(go) != 0)
        throw std::runtime_error("pipe failed");
    int terminal = -1;
    if (c.terminal) {
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
            throw std::runtime_error("no pseudo-terminal");
    }
    std::fflush(nullptr); // the child's exit must not write the test's own buffers again
    const pid_t pid = ::fork();
    if (pid == 0) {
        const struct rlimit no_core = {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        const int err = c.terminal ? ::open(::ptsname(terminal), O_RDWR | O_NOCTTY) : out[1];
        ::dup2(err, 2);
        if (c.ignored_first)
            ::signal(c.signal_number, SIG_IGN);
        dos::console_open();
        for (int i = 0; i < c.lines; ++i)
            dos::print("%s", console_line(i).c_str());
        if (::write(ready[1], "r", 1) != 1)
            ::_exit(120);
        char byte;
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        dos::end_program(0);
    }
    ::close(out[1]);
    ::close(ready[1]);
    ::close(go[0]);
    const int err = c.terminal ? terminal : out[0];
    char byte;
    if (::read(ready[0], &byte, 1) == 1 && !c.terminal) {
        // Nothing more is printed: what the pipe holds by now is all that is
        // written before the end.
        const int waiting = bytes_waiting(err);
        run.before_end.resize(static_cast<size_t>(waiting));
        if (waiting > 0 && ::read(err, run.before_end.data(), run.before_end.size()) != waiting)
            run.before_end = "(short read)";
    } else if (c.terminal) {
        // The terminal hands written bytes on a moment later: they are read
        // as they come, while the child waits, each line with its CR LF.
        const size_t shown = static_cast<size_t>(c.lines) * (console_line(0).size() + 1);
        char buffer[4096];
        while (run.before_end.size() < shown) {
            struct pollfd more = {err, POLLIN, 0};
            if (::poll(&more, 1, 60000) <= 0)
                break;
            const ssize_t got = ::read(err, buffer, sizeof buffer);
            if (got <= 0)
                break;
            run.before_end.append(buffer, static_cast<size_t>(got));
        }
    }
    if (c.ending == Ending::signal) {
        ::kill(pid, c.signal_number);
        if (c.ignored_first)
            ::kill(pid, SIGTERM); // the one it takes
    } else {
        EXPECT_EQ(::write(go[1], "g", 1), 1);
    }
    if (c.terminal) {
        // The terminal reads as ended (EIO) once the child is gone.
        ::waitpid(pid, &run.status, 0);
        run.all = run.before_end + read_to_end(err);
    } else {
        run.all = run.before_end + read_to_end(err);
        ::waitpid(pid, &run.status, 0);
    }
    for (int fd : {out[0], ready[0], go[1], terminal})
        if (fd >= 0)
            ::close(fd);
    return run;
}

} // namespace

TEST(Console, GathersWhatNobodyWatchesAndWritesItAtEveryEnd) {
    const int fits = 1000; // 30,000 bytes: they wait in the buffer
    const int over = 3000; // 90,000 bytes: a buffer of them written, which the pipe holds
    const ConsoleCase cases[] = {
        {"a pipe, the end of the program", false, fits, Ending::end_program, 0, false},
        {"a pipe, SIGTERM", false, fits, Ending::signal, SIGTERM, false},
        {"a pipe, SIGINT", false, fits, Ending::signal, SIGINT, false},
        {"a pipe, SIGHUP", false, fits, Ending::signal, SIGHUP, false},
        {"a pipe, SIGQUIT", false, fits, Ending::signal, SIGQUIT, false},
        {"a pipe, more than the buffer, SIGTERM", false, over, Ending::signal, SIGTERM, false},
        // As nohup leaves it: SIGHUP passes by, SIGTERM then ends the child.
        {"a pipe, SIGHUP ignored", false, fits, Ending::signal, SIGHUP, true},
        {"a terminal, SIGTERM", true, 3, Ending::signal, SIGTERM, false},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ConsoleRun run = run_console_child(c);
        std::string expected;
        for (int i = 0; i < c.lines; ++i)
            expected += console_line(i);
        if (c.terminal) {
            // Written at once, each line feed as the terminal turns it out.
            std::string shown;
            for (char ch : expected)
                shown += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            EXPECT_EQ(run.before_end, shown);
            EXPECT_EQ(run.all, shown);
        } else {
            // Gathered whole prints: nothing while they fit, else a start of
            // whole lines; then all of it at the end.
            if (c.lines == fits) {
                EXPECT_EQ(run.before_end, "");
            } else {
                EXPECT_GT(run.before_end.size(), 0u);
                EXPECT_LT(run.before_end.size(), expected.size());
                EXPECT_EQ(run.before_end.size() % console_line(0).size(), 0u);
            }
            EXPECT_TRUE(run.all == expected) << run.all.size() << " bytes of " << expected.size();
        }
        const int signal_number = c.ignored_first ? SIGTERM : c.signal_number;
        if (c.ending == Ending::signal) {
            ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
            EXPECT_EQ(WTERMSIG(run.status), signal_number);
        } else {
            ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
            EXPECT_EQ(WEXITSTATUS(run.status), 0);
        }
    }
}
