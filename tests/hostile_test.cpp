// The built binary on input meant to break it: odd bytes, huge and changing
// files, entries that are not files, odd names and texts, standard streams
// that are closed or full. Every run has a time limit, so a hang fails.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/expected.h"
#include "tests/harness.h"
#include "tests/reference_scan.h"
#include "tests/rounds.h"
#include "tests/sockets.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitized = true;
#else
constexpr bool thread_sanitized = false;
#endif
// Under an emulator of another processor every run is several times slower.
#if defined(TOLVAR_EMULATOR)
constexpr bool emulated = true;
#else
constexpr bool emulated = false;
#endif

// The buffer's one byte less: the longest piece of a line read.
constexpr size_t piece = 119999;

void expect_finished(const RunResult& run) {
    EXPECT_FALSE(run.timed_out) << "the run did not end within its time limit";
}

// Peak memory of a run on a huge file next to that of a run on a tiny one:
// nothing may grow with the file but the workers a large file keeps busy, at
// most 1 MB each, and the whole stays within 4 MB and that. Under the
// sanitizers or valgrind the figures are theirs, so only the comparison
// holds there.
void expect_constant_memory(const RunResult& big, const RunResult& small) {
    // ThreadSanitizer keeps state for every thread, beyond any bound here.
    if (under_valgrind() || thread_sanitized)
        return;
    const long workers = cores_for_runs();
    EXPECT_LE(big.peak_rss_kb, small.peak_rss_kb + 2048 + 1024 * workers)
        << "memory grew with the file";
    if (!sanitized) {
        EXPECT_LE(big.peak_rss_kb, 4096 + 1024 * workers) << "more than 4 MB and 1 MB a worker";
    }
}

// Writes `size` bytes to `path`: `unit` repeated and cut at the size.
void write_repeated(const std::string& path, const std::string& unit, size_t size) {
    std::string block;
    while (block.size() < (1u << 20))
        block += unit;
    block.resize(block.size() - block.size() % unit.size());
    std::ofstream file(path, std::ios::binary);
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(block.size(), size - done);
        file.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

bool has_room(const std::string& dir, std::uintmax_t bytes) {
    return fs::space(dir).available > bytes + (1ull << 30);
}

// The speed figure of the closing line of `err`, or -1.
double speed_of(const std::string& err) {
    const size_t end = err.rfind(" kO/s\n");
    const size_t comma = err.rfind(", ", end);
    if (end == std::string::npos || comma == std::string::npos)
        return -1;
    return std::stod(err.substr(comma + 2, end - comma - 2));
}

// Lines "needle 0000001" and on, each reported for the text "needle".
std::string numbered_lines(int first, int count) {
    std::string text;
    char line[32];
    for (int i = first; i < first + count; ++i) {
        std::snprintf(line, sizeof line, "needle %07d\n", i);
        text += line;
    }
    return text;
}

Expected& numbered_reports(Expected& expected, int first, int count) {
    char excerpt[32];
    for (int i = first; i < first + count; ++i) {
        std::snprintf(excerpt, sizeof excerpt, "needle %07d", i);
        expected.found(i, excerpt);
    }
    return expected;
}

// Opens the directory to everyone, so that a run as another user reaches
// it; empty when such a run can be made there, otherwise why not.
std::string open_for_unprivileged_runs(const TempDir& dir) {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    return unprivileged_run_unavailable(dir.path());
}

} // namespace

// --- Odd bytes ----------------------------------------------------------------

TEST(UnusualContent, ALineEndsAtItsFirstZeroByte) {
    TempDir dir;
    const std::string nul(1, '\0');
    // Line 1 is "ab" to the search, line 2 "needle", line 3 is empty.
    dir.write("z.txt", "ab" + nul + "needle\nneedle" + nul + "xyz\n" + nul + "needle\n");
    expect_err(run_tolvar(dir.path(), {"needle", "z.txt"}),
               Expected().file("z.txt").found(2, "needle").end(1));
    // The empty text finds every line, each shown up to its zero byte.
    expect_err(run_tolvar(dir.path(), {"", "z.txt"}),
               Expected().file("z.txt").found(1, "ab").found(2, "needle").found(3, "").end(3));
}

TEST(UnusualContent, AUtf16FileShowsOnlyWhatComesBeforeItsFirstZeroByte) {
    TempDir dir;
    std::string utf16 = "\xFF\xFE"; // little-endian byte order mark
    for (const char c : std::string("needle\nneedle\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    dir.write("u.txt", utf16);
    // Lines: BOM and "n"; then one starting with the zero byte after a line
    // feed; then the zero byte left after the last line feed.
    expect_err(run_tolvar(dir.path(), {"needle", "u.txt"}), Expected().file("u.txt").end(0));
    expect_err(run_tolvar(dir.path(), {"", "u.txt"}),
               Expected().file("u.txt").found(1, "\xFF\xFEn").found(2, "").found(3, "").end(3));
}

TEST(UnusualContent, RandomBytesGiveWellFormedReportsAndAnEnd) {
    TempDir dir;
    std::mt19937 random(5);
    std::string bytes(3 << 20, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    dir.write("r.bin", bytes);
    for (const char* text : {"a", "needle", "\x82volution"}) {
        SCOPED_TRACE(text);
        const RunResult run = run_tolvar(dir.path(), {text, "r.bin"});
        expect_finished(run);
        EXPECT_EQ(run.status, 0);
        // Progress field, then report lines "r.bin ... N   :excerpt", then
        // the closing line whose count is theirs.
        const std::string head = progress("r.bin");
        ASSERT_EQ(run.err.compare(0, head.size(), head), 0) << visible(run.err.substr(0, 100));
        const std::string report_head = backspaces(12) + left("r.bin", 12) + " ";
        size_t at = head.size();
        long long reports = 0;
        long long last_line = 0;
        while (run.err.compare(at, report_head.size(), report_head) == 0) {
            const size_t end = run.err.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            const long long line = std::stoll(run.err.substr(at + report_head.size(), 12));
            EXPECT_GT(line, last_line);
            last_line = line;
            const size_t colon = run.err.find(':', at + report_head.size());
            EXPECT_LE(end - colon - 1, 60u);
            ++reports;
            at = end + 1;
        }
        EXPECT_EQ(strip_speed(run.err.substr(at)), summary(reports, "X"))
            << visible(run.err.substr(at));
    }
}

// --- Huge files -----------------------------------------------------------------

TEST(BigFile, OneGigabyteLineIsReadInPiecesInConstantMemory) {
    TempDir dir;
    const size_t size = size_t{1} << 30;
    ASSERT_TRUE(has_room(dir.path(), size)) << "no room for a 1 GiB file";
    // Every piece starts with the text: each is a line of its own.
    const std::string unit = "needle" + std::string(piece - 6, 'x');
    write_repeated(dir.path() + "/line.txt", unit, size);
    dir.write("tiny.txt", "needle\n");

    RunOptions options;
    options.time_limit_seconds = 120;
    const RunResult small = run_tolvar(dir.path(), {"needle", "tiny.txt"}, options);
    const RunResult big = run_tolvar(dir.path(), {"needle", "line.txt"}, options);
    expect_finished(big);
    const long long pieces = static_cast<long long>((size + piece - 1) / piece);
    Expected expected;
    expected.file("line.txt");
    for (long long i = 1; i <= pieces; ++i)
        expected.found(i, unit.substr(0, 60));
    expect_err_any_speed(big, expected.end(pieces, "X"));
    expect_constant_memory(big, small);

    // Three times over, the characters read pass 2^31: the speed stays at
    // least the kilobytes over the time the whole run took, give or take
    // the one hundredth of a second the run's clock counts in.
    const auto start = std::chrono::steady_clock::now();
    const RunResult thrice =
        run_tolvar(dir.path(), {"needle", "line.txt", "line.txt", "line.txt"}, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    expect_finished(thrice);
    EXPECT_EQ(thrice.status, 0);
    const double kilobytes = 3.0 * static_cast<double>(size) / 1024;
    EXPECT_GE(speed_of(thrice.err), kilobytes / (seconds + 0.01) * 0.99)
        << visible(thrice.err.substr(thrice.err.size() - 40));
    EXPECT_NE(strip_speed(thrice.err).find(std::to_string(3 * pieces) + " matches, X kO/s\n"),
              std::string::npos);
    fs::remove(dir.path() + "/line.txt");
}

TEST(BigFile, TenMillionEmptyLinesAreCountedInConstantMemory) {
    TempDir dir;
    const size_t lines = 10000000;
    write_repeated(dir.path() + "/empty.txt", "\n", lines);
    {
        std::ofstream file(dir.path() + "/empty.txt", std::ios::binary | std::ios::app);
        file << "needle\n";
    }
    dir.write("tiny.txt", "needle\n");
    RunOptions options;
    options.time_limit_seconds = 120;
    const RunResult small = run_tolvar(dir.path(), {"needle", "tiny.txt"}, options);
    const RunResult big = run_tolvar(dir.path(), {"needle", "empty.txt"}, options);
    expect_finished(big);
    // Six characters of line text in all: the speed is 0.0 however long it took.
    expect_err(big, Expected().file("empty.txt").found(lines + 1, "needle").end(1));
    expect_constant_memory(big, small);
}

TEST(BigFile, SparseFileOfFiveGigabytesKeepsItsLineCountPast2To31Bytes) {
    TempDir dir;
    // Five GiB of zero bytes that take no room, then a line feed and "needle".
    const off_t zeros = off_t{5} << 30;
    const std::string path = dir.path() + "/sparse.txt";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, zeros), 0);
    ASSERT_EQ(::pwrite(fd, "\nneedle\n", 8, zeros), 8);
    ::close(fd);
    dir.write("tiny.txt", "needle\n");

    RunOptions options;
    options.time_limit_seconds = 120;
    const RunResult small = run_tolvar(dir.path(), {"needle", "tiny.txt"}, options);
    const RunResult big = run_tolvar(dir.path(), {"needle", "sparse.txt"}, options);
    expect_finished(big);
    // Whole pieces of zeros, each an empty line; the zeros left and the line
    // feed one more; then the text.
    const long long line = static_cast<long long>(zeros / piece) + 2;
    expect_err(big, Expected().file("sparse.txt").found(line, "needle").end(1));
    expect_constant_memory(big, small);
}

// --- Files that change or cannot be read ------------------------------------------

TEST(ChangingFile, LinesAppendedWhileItIsReadAreLeftOut) {
    // From the first report on, another thread appends to the file as fast as
    // it can until the run ends: read as far as it reaches, the file would
    // last as long as the writer. Read as far as its size when opened, it
    // gives the search of the file alone.
    TempDir dir;
    const int lines = 60000; // under 1 MB: searched whole, on every core
    const std::string path = dir.path() + "/grow.log";
    dir.write("grow.log", numbered_lines(1, lines));
    const auto initial = fs::file_size(path);
    // Blocks of 1 MB, each with a line that would be reported.
    std::string block = "needle appended\n";
    while (block.size() < (1u << 20))
        block += std::string(63, 'x') + "\n";
    const long long appended_max = 64ll << 20; // for the disk's sake, should the run not end
    std::atomic<long long> appended{0};
    std::atomic<bool> stop{false};
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto append = [&] {
        const ssize_t put = ::write(fd, block.data(), block.size());
        if (put > 0)
            appended += put;
        return put > 0;
    };
    std::thread writer;
    RunOptions options;
    options.time_limit_seconds = 60;
    options.watch = [&](const std::string& err) {
        if (writer.joinable() || err.find(":needle") == std::string::npos)
            return;
        // The binary is some thousand lines in: the file grows while it is
        // read, then goes on growing.
        append();
        writer = std::thread([&] {
            while (!stop && appended < appended_max && append()) {
            }
        });
    };
    const RunResult run = run_tolvar(dir.path(), {"needle", "grow.log"}, options);
    stop = true;
    if (writer.joinable())
        writer.join();
    ::close(fd);
    expect_finished(run);
    ASSERT_GT(appended.load(), 0);
    EXPECT_EQ(fs::file_size(path), initial + static_cast<std::uintmax_t>(appended.load()));
    Expected expected;
    numbered_reports(expected.file("grow.log"), 1, lines);
    expect_err_any_speed(run, expected.end(lines, "X"));
}

TEST(ChangingFile, AFileWhoseSizeReadsZeroIsReadToItsEnd) {
    // The system's own files give their size as 0, as those of /proc do:
    // they are read to their end, here past a full read buffer. The binary's
    // own environment is one, with lines this test chooses.
    TempDir dir;
    const int lines = 8000; // 120 KB: an entry of an environment holds at most 128 KB
    RunOptions options;
    options.environment = {"L=\n" + numbered_lines(1, lines)};
    options.time_limit_seconds = 30;
    const RunResult run = run_tolvar(dir.path(), {"needle", "/proc/self/environ"}, options);
    expect_finished(run);
    // Line 1 is "L=".
    Expected expected;
    expected.file("/proc/self/environ");
    char excerpt[32];
    for (int i = 1; i <= lines; ++i) {
        std::snprintf(excerpt, sizeof excerpt, "needle %07d", i);
        expected.found(i + 1, excerpt);
    }
    expect_err_any_speed(run, expected.end(lines, "X"));
}

TEST(ChangingFile, TruncatedWhileItIsReadEndsItsSearchThere) {
    TempDir dir;
    const int lines = 200000;
    const std::string path = dir.path() + "/cut.log";
    dir.write("cut.log", numbered_lines(1, lines));
    RunOptions options;
    options.cores = 1; // searched whole: see the test of parts below
    bool cut = false;
    options.watch = [&](const std::string& err) {
        if (!cut && err.find(":needle") != std::string::npos) {
            fs::resize_file(path, 0);
            cut = true;
        }
    };
    const RunResult run = run_tolvar(dir.path(), {"needle", "cut.log"}, options);
    expect_finished(run);
    ASSERT_TRUE(cut);
    // The lines already read ahead are reported, in order, then the search ends.
    const size_t count = static_cast<size_t>(std::count(run.err.begin(), run.err.end(), '\n')) - 1;
    EXPECT_GE(count, 1u);
    EXPECT_LT(count, 20000u) << "the search went on past the cut";
    Expected expected;
    numbered_reports(expected.file("cut.log"), 1, static_cast<int>(count));
    expect_err_any_speed(run, expected.end(static_cast<long long>(count), "X"));
}

TEST(ChangingFile, SearchedInPartsAGrowingFileEndsAtItsSizeAndACutOneAtTheCut) {
    // On more cores than one a file of 1 MB or more is searched in parts, each
    // read when a worker gets to it: lines added are left out, and a cut
    // leaves the lines before it, numbered as they were, with nothing after.
    if (cores_for_runs() < 2)
        GTEST_SKIP() << "one core: the file is searched whole, as the tests above show";
    const int lines = 200000;
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grown" : "cut");
        TempDir dir;
        const std::string path = dir.path() + "/a.log";
        dir.write("a.log", numbered_lines(1, lines));
        RunOptions options;
        bool changed = false;
        options.watch = [&](const std::string& err) {
            if (changed || err.find(":needle") == std::string::npos)
                return;
            if (grow) {
                std::ofstream(path, std::ios::binary | std::ios::app)
                    << numbered_lines(lines + 1, 1000);
            } else {
                fs::resize_file(path, 0);
            }
            changed = true;
        };
        const RunResult run = run_tolvar(dir.path(), {"needle", "a.log"}, options);
        expect_finished(run);
        ASSERT_TRUE(changed);
        const size_t count =
            static_cast<size_t>(std::count(run.err.begin(), run.err.end(), '\n')) - 1;
        if (grow) {
            EXPECT_EQ(count, static_cast<size_t>(lines));
        }
        EXPECT_GE(count, 1u);
        Expected expected;
        numbered_reports(expected.file("a.log"), 1, static_cast<int>(count));
        expect_err_any_speed(run, expected.end(static_cast<long long>(count), "X"));
    }
}

TEST(ChangingFile, RemovedBetweenTheListingAndTheOpenShowsItsProgressFieldOnly) {
    TempDir dir;
    const int lines = 100000;
    dir.write("a.log", numbered_lines(1, lines));
    dir.write("b.log", "needle\n");
    dir.write("c.log", "needle\n");
    RunOptions options;
    bool removed = false;
    // The listing of "*.log" is done before a.log is searched; on one core
    // b.log is opened only after a.log is written.
    options.cores = 1;
    options.watch = [&](const std::string& err) {
        if (!removed && err.find(":needle") != std::string::npos) {
            fs::remove(dir.path() + "/b.log");
            removed = true;
        }
    };
    const RunResult run = run_tolvar(dir.path(), {"needle", "*.log"}, options);
    expect_finished(run);
    Expected expected;
    numbered_reports(expected.file("a.log"), 1, lines);
    expect_err_any_speed(run, expected.file("b.log").needle("c.log").end(lines + 1, "X"));
}

TEST(ChangingFile, WithoutReadPermissionShowsItsProgressFieldOnly) {
    TempDir dir;
    fs::permissions(dir.path(),
                    fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    dir.write("a.txt", "needle\n");
    dir.write("locked.txt", "needle\n");
    dir.write("z.txt", "needle\n");
    fs::permissions(dir.path() + "/locked.txt", fs::perms::none);
    if (const std::string why = unprivileged_run_unavailable(dir.path()); !why.empty())
        GTEST_SKIP() << why;
    RunOptions options;
    options.unprivileged = true; // root reads whatever the permissions say
    const Expected files = Expected().needle("a.txt").file("locked.txt").needle("z.txt");
    expect_err(run_tolvar(dir.path(), {"needle", "*.txt"}, options), Expected(files).end(2));
    expect_err(run_tolvar(dir.path(), {"needle", "a.txt", "locked.txt", "z.txt"}, options),
               Expected(files).end(2));
}

// --- Entries that are not files -------------------------------------------------

TEST(SpecialEntries, DirectoriesAreShownSocketsAndDevicesNeverListed) {
    TempDir dir;
    dir.write("a.txt", "needle\n");
    dir.make_dir("dir.txt");
    ASSERT_EQ(::mkfifo((dir.path() + "/fifo.txt").c_str(), 0644), 0);
    make_socket(dir.path() + "/sock.txt");
    // By wildcard: the directory's progress field, no FIFO or socket, no wait.
    expect_err(run_tolvar(dir.path(), {"needle", "*.txt"}),
               Expected().needle("a.txt").file("dir.txt").end(1));
    // Named: the directory as listed, the socket and the devices matched by
    // no entry, named or by a wildcard. (A FIFO named is read: NamedPipes.)
    expect_err(run_tolvar(dir.path(), {"needle", "dir.txt", "sock.txt", "/dev/null", "/dev/nul?",
                                       "/dev/tty", "a.txt"}),
               Expected()
                   .file("dir.txt")
                   .cannot("sock.txt")
                   .cannot("/dev/null")
                   .cannot("/dev/nul?")
                   .cannot("/dev/tty")
                   .needle("a.txt")
                   .end(1));
}

TEST(SpecialEntries, AMixedDirectoryOf20000EntriesGivesTheSameBytesOnOneCoreAndOnAll) {
    // Files, directories, pipes, sockets, links of every kind and files this
    // user may not read, in the order of their names: whatever opens them,
    // wherever, each gets its answer in its place.
    TempDir dir;
    if (const std::string why = open_for_unprivileged_runs(dir); !why.empty())
        GTEST_SKIP() << why;
    const int count = under_valgrind() ? 2000 : 20000;
    Expected by_wildcard;
    Expected by_name;
    std::vector<std::string> names = {"needle"};
    long long wildcard_reports = 0;
    long long named_reports = 0;
    for (int i = 0; i < count; ++i) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "e%05d", i);
        const std::string name = buffer;
        const std::string path = dir.path() + "/" + name;
        switch (i % 10) {
        case 0:
        case 1:
        case 2: // a file, reported in one of three
            dir.write(name, i % 3 == 0 ? "needle\n" : "nothing\n");
            (i % 3 == 0 ? by_wildcard.needle(name) : by_wildcard.file(name));
            (i % 3 == 0 ? by_name.needle(name) : by_name.file(name));
            wildcard_reports += i % 3 == 0;
            named_reports += i % 3 == 0;
            break;
        case 3: // a directory: shown, not searched
            dir.write(name + "/inner", "needle\n");
            by_wildcard.file(name);
            by_name.file(name);
            break;
        case 4: // a pipe: left out by a wildcard; named, it would wait
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            continue;
        case 5: // a socket: never listed
            make_socket(path);
            by_name.cannot(name);
            break;
        case 6: // links to a file and to a directory are what they name
            fs::create_symlink(i % 20 == 6 ? "e00000" : "e00003", path);
            (i % 20 == 6 ? by_wildcard.needle(name) : by_wildcard.file(name));
            (i % 20 == 6 ? by_name.needle(name) : by_name.file(name));
            wildcard_reports += i % 20 == 6;
            named_reports += i % 20 == 6;
            break;
        case 7: // a dangling link: never listed
            fs::create_symlink("gone", path);
            by_name.cannot(name);
            break;
        case 8: // a link to a pipe: as the pipe
            fs::create_symlink("e00004", path);
            continue;
        default: // a file this user may not read: its progress field only
            dir.write(name, "needle\n");
            fs::permissions(path, fs::perms::none);
            by_wildcard.file(name);
            by_name.file(name);
            break;
        }
        names.push_back(name);
    }
    RunOptions options;
    options.unprivileged = true;
    for (const int cores : {1, 0}) {
        SCOPED_TRACE(cores == 1 ? "one core" : "every core");
        options.cores = cores;
        expect_err_any_speed(run_tolvar(dir.path(), {"needle", "*"}, options),
                             by_wildcard.end(wildcard_reports, "X"));
        expect_err_any_speed(run_tolvar(dir.path(), names, options),
                             by_name.end(named_reports, "X"));
    }
}

TEST(SpecialEntries, FilesSearchedWhileTheirFolderIsListedGiveTheBytesOfOneCore) {
    // On all cores the files of a folder are searched as it is listed, and a
    // quiet one is not read again: files around each way a search can be
    // quiet or not, in a folder whose names the directory search's store
    // holds (2.5 MB), and in one of long names that it does not, listed in
    // passes. Every file gets its answer in its place, as on one core.
    TempDir dir;
    if (const std::string why = open_for_unprivileged_runs(dir); !why.empty())
        GTEST_SKIP() << why;
    const auto lines_of = [](int count, int needle_at) {
        std::string text;
        for (int line = 1; line <= count; ++line)
            text += line == needle_at ? "needle\n" : "nothing\n";
        return text;
    };
    // Over 1 MB, so searched in parts, with reports in two of them.
    std::string large = lines_of(150000, 0);
    std::memcpy(&large[size_t{8} * 3], "needle \n", 8);
    std::memcpy(&large[size_t{8} * 140000], "needle \n", 8);
    struct Kind {
        std::string content;
        std::vector<long long> reported; // the lines reported
        bool unreadable;
    };
    const std::vector<Kind> kinds = {
        {"", {}, false},
        {lines_of(1, 0), {}, false},
        {lines_of(199, 0), {}, false},
        {lines_of(200, 0), {}, false}, // as many lines as the writer takes with no look between
        {lines_of(201, 0), {}, false},
        {lines_of(450, 0), {}, false},
        {lines_of(1, 1), {1}, false},
        {lines_of(199, 150), {150}, false},
        {lines_of(200, 200), {200}, false},
        {lines_of(400, 300), {300}, false},
        {"nothing\nneedle", {2}, false},                            // no line feed at its end
        {"nothing\r\n\x1aneedle\n", {}, false},                     // a Ctrl-Z ends it
        {"nothing\r\nneedle\r\n", {2}, false},                      // carriage returns
        {"\xEF\xBB\xBFneedle\nnothing\n", {1}, false},              // a byte order mark
        {"needle\n", {}, true},                                     // a file this user may not read
        {"needle\n" + std::string(130000, 'x') + "\n", {1}, false}, // a line past the buffer
        {large, {4, 140001}, false},
    };
    struct Folder {
        std::string name;
        int count;
        size_t name_length;
    };
    const bool slow = under_valgrind() || sanitized || thread_sanitized || emulated;
    std::vector<Folder> folders = {{"short", slow ? 2000 : 12000, 12}};
    // 13,000 names of 250 bytes are more than the store holds. Under valgrind
    // its runs would take minutes: the stages without it list it.
    if (!under_valgrind())
        folders.push_back({"long", 13000, 250});
    RunOptions options;
    options.unprivileged = true;
    for (const Folder& folder : folders) {
        SCOPED_TRACE(folder.name);
        dir.make_dir(folder.name);
        Expected expected;
        long long reports = 0;
        // Each kind a few times over, the large one rarely; the names are
        // made in a scrambled order.
        std::vector<int> order(static_cast<size_t>(folder.count));
        for (int i = 0; i < folder.count; ++i)
            order[static_cast<size_t>(i)] = i;
        std::mt19937 random(30);
        std::shuffle(order.begin(), order.end(), random);
        const auto name_of = [&](int i) {
            std::string name = std::to_string(i);
            return std::string(folder.name_length - name.size(), 'f') + name;
        };
        const auto kind_of = [&](int i) -> const Kind& {
            const size_t k = static_cast<size_t>(i) % kinds.size();
            return k == kinds.size() - 1 && i % 1000 != static_cast<int>(k) ? kinds[0] : kinds[k];
        };
        for (const int i : order) {
            const std::string name = folder.name + "/" + name_of(i);
            const Kind& kind = kind_of(i);
            dir.write(name, kind.content);
            if (kind.unreadable)
                fs::permissions(dir.path() + "/" + name, fs::perms::none);
        }
        std::vector<std::string> sorted;
        for (int i = 0; i < folder.count; ++i)
            sorted.push_back(name_of(i));
        std::sort(sorted.begin(), sorted.end());
        for (const std::string& name : sorted) {
            const Kind& kind = kind_of(std::stoi(name.substr(name.find_first_not_of('f'))));
            expected.file(folder.name + "/" + name);
            for (const long long line : kind.reported)
                expected.found(line, "needle");
            reports += static_cast<long long>(kind.reported.size());
        }
        const std::string want = expected.end(reports, "X");
        for (const int cores : {1, 0}) {
            SCOPED_TRACE(cores == 1 ? "one core" : "every core");
            options.cores = cores;
            expect_err_any_speed(run_tolvar(dir.path(), {"needle", folder.name + "/*"}, options),
                                 want);
        }
    }
}

TEST(SpecialEntries, AShellListAcrossFoldersOfMixedEntriesGivesTheSameBytesOnOneCoreAndOnAll) {
    // Runs of small files, searched by whoever opens them, among files large
    // enough to be searched in parts, directories, files this user may not
    // read and dangling links, in many folders: named one by one as a shell
    // lists them, and by a wildcard in each folder. Whichever worker takes
    // what, every answer comes in its place.
    TempDir dir;
    if (const std::string why = open_for_unprivileged_runs(dir); !why.empty())
        GTEST_SKIP() << why;
    const int folders = under_valgrind() ? 10 : 100;
    const int per_folder = 200;
    // Lines of a large file, of 8 bytes: over 1 MB, so in 5 parts.
    const int large_lines = 150000;
    std::string large(static_cast<size_t>(large_lines) * 8, ' ');
    for (int line = 0; line < large_lines; ++line)
        std::memcpy(&large[static_cast<size_t>(line) * 8], "nothing\n", 8);
    const std::vector<int> large_needles = {1, 32769, 70001, large_lines};
    for (const int line : large_needles)
        std::memcpy(&large[static_cast<size_t>(line - 1) * 8], "needle \n", 8);
    Expected listed;
    Expected by_wildcard;
    std::vector<std::string> names = {"needle"};
    std::vector<std::string> wildcards = {"needle"};
    long long reports = 0;
    for (int f = 0; f < folders; ++f) {
        char folder[16];
        std::snprintf(folder, sizeof folder, "d%03d", f);
        dir.make_dir(folder);
        wildcards.push_back(std::string(folder) + "/*");
        for (int j = 0; j < per_folder; ++j) {
            const int i = f * per_folder + j;
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%s/e%03d", folder, j);
            const std::string name = buffer;
            const std::string path = dir.path() + "/" + name;
            if (i % 997 == 5) { // a large file, in parts
                dir.write(name, large);
                reports += static_cast<long long>(large_needles.size());
                listed.file(name);
                by_wildcard.file(name);
                for (const int line : large_needles) {
                    listed.found(line, "needle");
                    by_wildcard.found(line, "needle");
                }
            } else if (i % 10 < 7) { // a small file, reported in one of three
                dir.write(name, i % 3 == 0 ? "needle\n" : "nothing\n");
                (i % 3 == 0 ? listed.needle(name) : listed.file(name));
                (i % 3 == 0 ? by_wildcard.needle(name) : by_wildcard.file(name));
                reports += i % 3 == 0;
            } else if (i % 10 == 7) { // a directory: shown, not searched
                dir.write(name + "/inner", "needle\n");
                listed.file(name);
                by_wildcard.file(name);
            } else if (i % 10 == 8) { // a dangling link: never listed
                fs::create_symlink("gone", path);
                listed.cannot(name);
            } else { // a file this user may not read: its progress field only
                dir.write(name, "needle\n");
                fs::permissions(path, fs::perms::none);
                listed.file(name);
                by_wildcard.file(name);
            }
            names.push_back(name);
        }
    }
    RunOptions options;
    options.unprivileged = true;
    for (const int cores : {1, 0}) {
        SCOPED_TRACE(cores == 1 ? "one core" : "every core");
        options.cores = cores;
        expect_err_any_speed(run_tolvar(dir.path(), names, options), listed.end(reports, "X"));
        expect_err_any_speed(run_tolvar(dir.path(), wildcards, options),
                             by_wildcard.end(reports, "X"));
    }
}

// --- Names ------------------------------------------------------------------------

TEST(Names, OddBytesInNamesAreShownAsTheyAre) {
    TempDir dir;
    const std::vector<std::string> names = {"with space.txt", "new\nline.txt", "bad\xFF\xFE.txt",
                                            "-dash.txt"};
    Expected expected;
    for (const std::string& name : names) {
        dir.write(name, "needle\n");
        expected.needle(name);
    }
    std::vector<std::string> args = {"needle"};
    args.insert(args.end(), names.begin(), names.end());
    expect_err(run_tolvar(dir.path(), args), Expected(expected).end(4));
    // By wildcard they come in bytewise order.
    expect_err(run_tolvar(dir.path(), {"needle", "*.txt"}), Expected()
                                                                .needle("-dash.txt")
                                                                .needle("bad\xFF\xFE.txt")
                                                                .needle("new\nline.txt")
                                                                .needle("with space.txt")
                                                                .end(4));
}

TEST(Names, ABackslashInANameSeparatesDirectories) {
    TempDir dir;
    dir.write("back\\slash.txt", "needle\n");
    dir.write("back/slash.txt", "needle\n");
    dir.write("plain.txt", "needle\n");
    // Typed, the name is the file slash.txt of the folder back; a wildcard
    // never lists a name that has no such reading.
    expect_err(run_tolvar(dir.path(), {"needle", "back\\slash.txt", "*.txt"}),
               Expected().needle("back\\slash.txt").needle("plain.txt").end(2));
}

TEST(Names, APathOf300CharactersCannotBeOpenedAndTheWalkGoesOn) {
    TempDir dir;
    const std::string name = std::string(150, 'd') + "/" + std::string(149, 'f'); // 300 characters
    dir.write(name, "needle\n");
    dir.write("a.txt", "needle\n");
    expect_err(run_tolvar(dir.path(), {"needle", name, "a.txt"}),
               Expected().cannot(name).needle("a.txt").end(1));
}

TEST(Names, ADirectoryPartTypedFarLongerThanItsPathIsShownWhole) {
    // "./" over and over names the directory at hand: the full path is short,
    // the name shown is the argument as typed, however long.
    TempDir dir;
    dir.write("a.txt", "needle\n");
    for (const size_t times : {size_t{1000}, size_t{60000}}) {
        SCOPED_TRACE(times);
        std::string typed;
        for (size_t i = 0; i < times; ++i)
            typed += i % 3 == 2 ? ".\\" : "./";
        expect_err(run_tolvar(dir.path(), {"needle", "a.txt", typed + "a.txt", typed + "*.txt",
                                           "a.txt", typed + "none.txt"}),
                   Expected()
                       .needle("a.txt")
                       .needle(typed + "a.txt")
                       .needle(typed + "a.txt")
                       .needle("a.txt")
                       .cannot(typed + "none.txt")
                       .end(4));
    }
}

TEST(Names, AnArgumentOf100000CharactersGetsItsMessageWholeAndInOrder) {
    // Its message is longer than all the output gathered at once.
    TempDir dir;
    dir.write("a.txt", "needle\n");
    const std::string name(100000, 'n');
    expect_err(run_tolvar(dir.path(), {"needle", "a.txt", name, "a.txt"}),
               Expected().needle("a.txt").cannot(name).needle("a.txt").end(2));
}

TEST(Names, TenThousandArgumentsAreWalkedInOrder) {
    TempDir dir;
    std::vector<std::string> args = {"needle"};
    Expected expected;
    for (int i = 0; i < 10000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "n%05d.txt", 9999 - i);
        dir.write(name, "needle\n");
        args.push_back(name);
        expected.needle(name);
    }
    expect_err_any_speed(run_tolvar(dir.path(), args), expected.end(10000, "X"));
}

TEST(Names, FewFilesAllowedOpenAtOnceStillSearchesEveryFile) {
    // The walk runs ahead of the output with the files it lists open, each
    // of these (1 MB, sparse) until its last part is written: it must not run
    // out of descriptors, wildcard or named.
    TempDir dir;
    std::vector<std::string> args = {"needle"};
    Expected expected;
    for (int i = 0; i < 100; ++i) {
        char name[32]; // room for any int, which the compiler cannot rule out
        std::snprintf(name, sizeof name, "n%03d.txt", i);
        dir.write(name, "needle\n");
        fs::resize_file(dir.path() + "/" + name, 1 << 20);
        args.push_back(name);
        expected.needle(name);
    }
    RunOptions options;
    options.open_files = 40;
    expect_err_any_speed(run_tolvar(dir.path(), args, options), Expected(expected).end(100, "X"));
    expect_err_any_speed(run_tolvar(dir.path(), {"needle", "*.txt"}, options),
                         Expected(expected).end(100, "X"));
}

// --- Search texts -------------------------------------------------------------------

TEST(SearchText, UnusualTextsGetTheirSpecifiedAnswer) {
    TempDir dir;
    const std::string dashes(80, '-'); // 80 bytes without a class: error limit 14
    dir.write("a.txt", std::string(66, '-') + "\n" + std::string(65, '-') + "\n" +
                           std::string(100, '.') + "\nx\n" + dashes + "\n");
    dir.write("b.txt", "e\nx\n.\n\x90\nabc\n");
    dir.write("c.txt", "...\nx y z\nabc\n");
    struct Case {
        std::string text;
        std::string file;
        std::vector<std::pair<long long, std::string>> reports;
    } cases[] = {
        // 14 dashes missing is within the limit, 15 is not; the 100 full
        // stops hold 21 windows at distance 0, the last at 20 wins.
        {dashes,
         "a.txt",
         {{1, std::string(60, '-')}, {3, std::string(60, '.')}, {5, dashes.substr(0, 60)}}},
        // é is of the class of e and É; a full stop is one edit away.
        {"\x82", "b.txt", {{1, "e"}, {3, "."}, {4, "\x90"}}},
        // Spaces and full stops are alike, having no class: "..." at 0; in
        // "x y z" the window "y z" at 2 replaces one character.
        {"   ", "c.txt", {{1, "..."}, {2, "x y z"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(visible(c.text));
        Expected expected;
        expected.file(c.file);
        for (const auto& [line, excerpt] : c.reports)
            expected.found(line, excerpt);
        expect_err(run_tolvar(dir.path(), {c.text, c.file}),
                   expected.end(static_cast<long long>(c.reports.size())));
    }
}

// --- Standard streams ---------------------------------------------------------------

TEST(Streams, StandardInputClosedOrEmptyChangesNothing) {
    TempDir dir;
    dir.write("a.txt", "needle\n");
    for (const StandardInput input : {StandardInput::closed, StandardInput::null}) {
        RunOptions options;
        options.standard_input = input;
        expect_err(run_tolvar(dir.path(), {"needle", "a.txt", "a.txt"}, options),
                   Expected().needle("a.txt").needle("a.txt").end(2));
    }
}

TEST(Streams, StandardErrorToAClosedPipeEndsTheRunBySigpipe) {
    TempDir dir;
    dir.write("a.txt", numbered_lines(1, 1000));
    RunOptions options;
    options.standard_error = StandardError::closed_pipe;
    const RunResult run = run_tolvar(dir.path(), {"needle", "a.txt"}, options);
    expect_finished(run);
    EXPECT_EQ(run.status, 128 + SIGPIPE);
}

// Standard error of a run ended by a signal: what came before it is the
// start of what the whole run prints, and nothing in it is cut. Either no
// more than the progress field came, or whole report lines after it.
void expect_whole_start(const RunResult& run, const std::string& whole, const std::string& field) {
    EXPECT_FALSE(run.timed_out);
    ASSERT_LT(run.err.size(), whole.size()) << "the run was not cut short";
    EXPECT_TRUE(whole.compare(0, run.err.size(), run.err) == 0)
        << "not the start of the whole run's output; it ends:\n"
        << visible(run.err.substr(run.err.size() > 200 ? run.err.size() - 200 : 0));
    EXPECT_TRUE(run.err == field || (!run.err.empty() && run.err.back() == '\n'))
        << "a cut line at the end:\n"
        << visible(run.err.substr(run.err.size() > 200 ? run.err.size() - 200 : 0));
    EXPECT_GE(run.err.size(), run.err_when_signalled.size());
}

namespace {

// Writes a.txt, 300,000 lines that each hold the needle, and returns what a
// whole search of it for "needle" prints, speed masked.
std::string write_needles(TempDir& dir) {
    const int lines = 300000;
    dir.write("a.txt", numbered_lines(1, lines));
    Expected expected;
    return numbered_reports(expected.file("a.txt"), 1, lines).end(lines, "X");
}

} // namespace

TEST(Streams, AnEndingSignalLosesNoReportLineMadeBeforeIt) {
    // Standard error to a pipe gathers the reports; the handler of the signal
    // writes what is gathered before the signal ends the run.
    TempDir dir;
    const std::string whole = write_needles(dir);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        RunOptions options;
        options.signal = signal_number;
        options.signal_when = [](const std::string& err) {
            return err.find(":needle") != std::string::npos;
        };
        const RunResult run = run_tolvar(dir.path(), {"needle", "a.txt"}, options);
        EXPECT_EQ(run.status, 128 + signal_number);
        expect_whole_start(run, whole, progress("a.txt"));
    }
}

TEST(Streams, AnEndingSignalWhileAWriteWaitsForTheReaderLetsTheWriteFinish) {
    // SIGTERM comes while the binary waits inside a write to the full pipe,
    // part of its bytes put: the rest follows once the pipe is read, then the
    // signal ends the run.
    TempDir dir;
    const std::string whole = write_needles(dir);
    RunOptions options;
    options.signal = SIGTERM;
    options.signal_inside_write = true;
    const RunResult run = run_tolvar(dir.path(), {"needle", "a.txt"}, options);
    EXPECT_EQ(run.status, 128 + SIGTERM);
    expect_whole_start(run, whole, progress("a.txt"));
}

TEST(Streams, AReportReachesAPipeWhileTheRunGoesOn) {
    // One report, then a terabyte of zero bytes that take no room and far
    // longer to read than any wait here: the report is written while the run
    // goes on, not kept for its end.
    TempDir dir;
    const std::string path = dir.path() + "/a.txt";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "needle\n", 7), 7);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0) << "no sparse file of 1 TiB here";
    ::close(fd);
    RunOptions options;
    options.signal = SIGTERM;
    options.signal_when = [](const std::string& err) {
        return err.find(":needle\n") != std::string::npos;
    };
    const RunResult run = run_tolvar(dir.path(), {"needle", "a.txt"}, options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 128 + SIGTERM) << "the run ended before its report was read";
    EXPECT_EQ(visible(run.err_when_signalled),
              visible(progress("a.txt") + report("a.txt", 1, "needle")));
    EXPECT_EQ(run.err, run.err_when_signalled);
}

TEST(Streams, AListedFileThatIsStandardErrorItselfIsNotRead) {
    // Read, the file would give back the reports just written to it, and
    // report them again without end: it shows its progress field only, as a
    // file that cannot be opened, by whatever name it is listed. The empty
    // text reports every line, and empty lines make no speed: the bytes the
    // run adds to the file are known to the last.
    const std::string empty_lines(3000, '\n'); // reports of more than 64 KB
    Expected first;
    first.file("a.txt");
    for (int i = 1; i <= 3000; ++i)
        first.found(i, "");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        StandardError standard_error; // to out.txt
        bool input_from_output;       // standard input is out.txt
        std::string added;            // what the run writes to out.txt
    } cases[] = {
        {"appended to a named file",
         {"", "out.txt", "z.txt"},
         StandardError::file_append,
         false,
         Expected().file("out.txt").file("z.txt").found(1, "needle").end(1)},
        {"appended to a file a hard link names",
         {"", "link.txt", "z.txt"},
         StandardError::file_append,
         false,
         Expected().file("link.txt").file("z.txt").found(1, "needle").end(1)},
        // a.txt's reports are written before out.txt is opened, on one core.
        {"to a file a wildcard lists",
         {"", "*"},
         StandardError::file,
         false,
         Expected(first)
             .file("link.txt")
             .file("out.txt")
             .file("z.txt")
             .found(1, "needle")
             .end(3001)},
        {"appended to the file of standard input",
         {"", "/dev/stdin", "/dev/fd/0", "z.txt"},
         StandardError::file_append,
         true,
         Expected().file("/dev/stdin").file("/dev/fd/0").file("z.txt").found(1, "needle").end(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("a.txt", empty_lines);
        dir.write("z.txt", "needle\n");
        const std::string out = dir.path() + "/out.txt";
        dir.write("out.txt", empty_lines);
        fs::create_hard_link(out, dir.path() + "/link.txt");
        RunOptions options;
        options.standard_error = c.standard_error;
        options.error_file = out;
        if (c.input_from_output) {
            options.standard_input = StandardInput::file;
            options.input_file = out;
        }
        options.time_limit_seconds = 30;
        options.file_size_limit = 8 << 20;
        const RunResult run = run_tolvar(dir.path(), c.args, options);
        expect_finished(run);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        const std::string before = c.standard_error == StandardError::file ? "" : empty_lines;
        // The size first: a run that read its own output made the file large.
        EXPECT_EQ(fs::file_size(out), before.size() + c.added.size());
        if (fs::file_size(out) != before.size() + c.added.size())
            continue;
        std::ifstream file(out, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        EXPECT_TRUE(text == before + c.added)
            << "expected after the file's own lines:\n"
            << visible(c.added) << "\ngot:\n"
            << visible(text.substr(std::min(before.size(), text.size())));
    }
}

TEST(Streams, StandardErrorToAPipeIsNotReadWhenNamed) {
    // Read, the pipe would take the run's lines from their reader, and the
    // binary, a writer of the pipe it reads, would wait on itself without end.
    TempDir dir;
    dir.write("a.txt", "needle\n");
    RunOptions options;
    options.time_limit_seconds = 20;
    const RunResult run =
        run_tolvar(dir.path(), {"needle", "/dev/stderr", "/dev/fd/2", "a.txt"}, options);
    expect_finished(run);
    expect_err(run, Expected().file("/dev/stderr").file("/dev/fd/2").needle("a.txt").end(1));
}

TEST(Streams, StandardErrorToAFullDiskDoesNotStopTheRun) {
    TempDir dir;
    dir.write("a.txt", numbered_lines(1, 100000));
    RunOptions options;
    options.standard_error = StandardError::full;
    options.time_limit_seconds = 30;
    const RunResult run = run_tolvar(dir.path(), {"needle", "a.txt", "a.txt"}, options);
    expect_finished(run);
    EXPECT_EQ(run.status, 0);
}

// --- Lines on which every window is near the text -------------------------------------

namespace {

// Lines per family file, each of 100 bytes: 2 MB, many reads and parts of
// the file (a quarter of that where the search is slow; see tests/rounds.h).
const int near_lines = rounds(20000);

// A line of 100 characters of `alphabet`: `unit` over and over, or, with an
// empty unit, at random; no blank at either end, as lines are trimmed.
std::string near_family_line(std::mt19937& random, const std::string& alphabet,
                             const std::string& unit) {
    std::string line;
    while (line.size() < 100)
        line +=
            unit.empty() ? alphabet[random() % alphabet.size()] : unit[line.size() % unit.size()];
    line.resize(100);
    if (line.front() == ' ')
        line.front() = alphabet[0];
    if (line.back() == ' ')
        line.back() = alphabet[0];
    return line;
}

// Bytes that stand in the cases for letters of other scripts, and those
// letters in UTF-8: ж composed, ж with a combining diaeresis (the same letter,
// in four bytes), 北 and ш. None starts another.
const struct {
    unsigned char model;
    int own; // the letter it stands for
    const char* utf8;
} script_letters[] = {
    {0xE0, 1, "ж"},
    {0xE1, 1, "ж\xCC\x88"},
    {0xE2, 2, "北"},
    {0xE3, 3, "ш"},
};

// The line in UTF-8: é (0x82 in code page 437) as its two bytes, the letters
// of other scripts as above, the rest ASCII.
std::string as_utf8(const std::string& line) {
    std::string out;
    for (char c : line) {
        const auto u = static_cast<unsigned char>(c);
        std::string written(1, c);
        if (u == 0x82)
            written = "\xC3\xA9";
        for (const auto& letter : script_letters)
            if (letter.model == u)
                written = letter.utf8;
        out += written;
    }
    return out;
}

struct NearCase {
    std::string text;     // in code page 437
    std::string alphabet; // the lines' characters
    std::string unit;     // repeated, or empty for lines at random
    bool utf8;            // file and text in UTF-8 rather than code page 437
};

// Writes near_lines lines of the case (64 different ones, over and over, for
// lines at random) and runs the text on them: every line is reported where
// its exact occurrence is, else where the plain scan over every window,
// with distances from the whole table, puts it.
void expect_near_case(const NearCase& c) {
    SCOPED_TRACE(visible(c.text) + " on " + visible(c.unit.empty() ? c.alphabet : c.unit));
    std::mt19937 random(31);
    std::vector<std::string> kinds;
    for (int i = 0; i < (c.unit.empty() ? 64 : 1); ++i)
        kinds.push_back(near_family_line(random, c.alphabet, c.unit));
    std::string file;
    Expected expected;
    expected.file("a.txt");
    std::vector<std::string> reports;
    for (const std::string& line : kinds) {
        const size_t exact = line.find(c.text);
        const int at = exact != std::string::npos ? static_cast<int>(exact)
                                                  : reference::scan(line, c.text, true);
        const size_t from = static_cast<size_t>(std::max(0, at - 30));
        reports.push_back(at < 0 ? "" : line.substr(from, 60));
    }
    long long count = 0;
    for (int i = 0; i < near_lines; ++i) {
        const size_t kind = static_cast<size_t>(i) % kinds.size();
        file += (c.utf8 ? as_utf8(kinds[kind]) : kinds[kind]) + "\n";
        if (!reports[kind].empty()) {
            expected.found(i + 1, c.utf8 ? as_utf8(reports[kind]) : reports[kind]);
            ++count;
        }
    }
    TempDir dir;
    dir.write("a.txt", file);
    RunOptions options;
    // Wide enough for the sanitizers; the check is of the output, not the time.
    options.time_limit_seconds = 240;
    const RunResult run =
        run_tolvar(dir.path(), {c.utf8 ? as_utf8(c.text) : c.text, "a.txt"}, options);
    expect_finished(run);
    expect_err_any_speed(run, expected.end(count, "X"));
}

std::string times(const std::string& unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

} // namespace

TEST(NearEveryWindow, OneLetterOverAndOver) {
    // e x 100 against e x 70 then a x 10 (14 errors): the windows at 0 to 20
    // all need the 10 a's, and the later wins; the window at 21 is one short.
    const NearCase cases[] = {
        {times("e", 70) + times("a", 10), "e", "e", false},
        {times("e", 19) + "a", "e", "e", false},
        {"ea", "e", "e", false},
        {times("E", 40), "e", "e", false},
        // Texts filtered through one, two, three and four stretches of 16.
        {times("e", 17) + times("a", 4), "e", "e", false},
        {times("e", 36) + times("a", 5), "e", "e", false},
        {times("e", 45) + times("a", 5), "e", "e", false},
        {times("e", 60) + times("a", 7), "e", "e", false},
    };
    for (const NearCase& c : cases)
        expect_near_case(c);
}

TEST(NearEveryWindow, AnAccentedLetterInUtf8AndInCodePage437) {
    for (bool utf8 : {false, true}) {
        const NearCase cases[] = {
            {times("\x82", 70) + times("a", 10), "\x82", "\x82", utf8},
            {times("\x82", 19) + "a", "\x82", "\x82", utf8},
            {times("e", 33), "\x82", "\x82", utf8},
        };
        for (const NearCase& c : cases)
            expect_near_case(c);
    }
}

TEST(NearEveryWindow, LettersOfOtherScripts) {
    std::array<int, 256> letters{};
    for (const auto& letter : script_letters)
        letters[letter.model] = letter.own;
    const reference::OwnLetters own(letters);
    const NearCase cases[] = {
        {times("\xE0", 70) + times("\xE3", 10), "\xE0", "\xE0", true},
        {times("\xE0", 19) + "\xE3", "\xE1", "\xE1", true}, // 400 bytes a line
        {times("\xE2", 33), "\xE2", "\xE2", true},
        {times(".", 20), "\xE0", "\xE0", true}, // no letter is punctuation
        {"\xE0\xE2\xE3\xE0\xE2.\xE0\xE3\xE3\xE2\xE0\xE0", "\xE0\xE2\xE3.", "", true},
    };
    for (const NearCase& c : cases)
        expect_near_case(c);
}

TEST(NearEveryWindow, BytesWithoutAClass) {
    // All bytes without a class are alike: every whole window is at 0.
    const NearCase cases[] = {
        {times(".", 80), "jkwz", "jkwz", false},
        {times("-", 17), "jkwz.", "", false},
        {"z", "jkwz", "jkwz", false},
    };
    for (const NearCase& c : cases)
        expect_near_case(c);
}

TEST(NearEveryWindow, LettersBetweenBlanks) {
    const NearCase cases[] = {
        {times("e.", 40), "e. ", "e.e. ", false},
        {times("e.", 40), "e .", "e .", false},
        {times("e ", 12), "e. ", "", false},
    };
    for (const NearCase& c : cases)
        expect_near_case(c);
}

TEST(NearEveryWindow, TwoOrFourLettersAtRandom) {
    const NearCase cases[] = {
        {"01101001100101101001011001101001", "01", "", false},
        {"0110100110010110100101100110100101101001100101101001011001101001", "01", "", false},
        {"GATTACAGATTACAGATTACAGAT", "ACGT", "", false},
        {"GATTACAGATTACAGATTACAGATCCGTAGTACCAGTGATTACAGATTACAGATTACAGATCCGTAGTACCAGTAAGGCA", "ACGT",
         "", false},
    };
    for (const NearCase& c : cases)
        expect_near_case(c);
}
