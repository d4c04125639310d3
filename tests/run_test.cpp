// The built binary, black-box: standard error byte for byte, standard output
// empty, exit status 0.
#include <gtest/gtest.h>

#include <random>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/expected.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

// "0123456789" repeated to `length` characters: no letter of "needle" in it,
// so no window of it comes near that search text.
std::string digits(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += static_cast<char>('0' + i % 10);
    return text;
}

const char usage_body[] =
    "Usage: TOLVAR <text> <filename(s)>\n"
    "Searches for <text> in the file(s) whose names are specified.\n"
    "Search is \"fuzzy\"; Words that are identical AND SIMILAR are returned.\n"
    "Examples:\n"
    "\tTOLVAR assembly BPI.TXT\n"
    "\tTOLVAR Elizabeth *.PLX *.MSG\n"
    "\tTOLVAR \x82volution *.*\n"
    "\tTOLVAR double FILE1.C FILE2.C FILE3.C\n"
    "Enjoy !\n";

std::string repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

// "tolvar", a space, a version that starts with a digit, and a line feed.
bool is_release_line(const std::string& line) {
    const std::string head = "tolvar ";
    if (line.size() < head.size() + 2 || line.compare(0, head.size(), head) != 0 ||
        line.back() != '\n' || !std::isdigit(static_cast<unsigned char>(line[head.size()])))
        return false;
    return std::all_of(line.begin() + static_cast<long>(head.size()), line.end() - 1, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
    });
}

} // namespace

// --- Command line -------------------------------------------------------------

TEST(CommandLine, MalformedCallsPrintUsageOnly) {
    TempDir dir;
    dir.write("a.txt", "needle ? / - a?b\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"needle"},
        {""},
        {"?", "a.txt"},
        {"/?", "a.txt"},
        {"-?", "a.txt"},
        {"a?b", "a.txt"},
        {"?needle", "a.txt"},
        {"??", "a.txt", "a.txt"},
        {std::string(81, 'n'), "a.txt"},
        {repeat("é", 81), "a.txt"},          // a UTF-8 text counts characters
        {repeat("é", 80) + "\x82", "a.txt"}, // not UTF-8: 161 bytes
        {repeat("e\xCC\x81", 81), "a.txt"},  // a mark is part of its character
        {repeat("e\xCC\x82\xCC\x83\xCC\x80\xCC\x81\xCC\x82\xCC\x83\xCC\x80\xCC\x81", 80),
         "a.txt"}, // 80 characters, but over 1,024 bytes
    };
    const std::string body = usage_body;
    for (const auto& args : cases) {
        SCOPED_TRACE(args.empty() ? std::string("(no arguments)") : visible(args[0]));
        const RunResult run = run_tolvar(dir.path(), args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        ASSERT_GT(run.err.size(), body.size()) << visible(run.err);
        EXPECT_TRUE(run.err.compare(0, body.size(), body) == 0) << "got:\n" << visible(run.err);
        const std::string last = run.err.substr(body.size());
        EXPECT_TRUE(is_release_line(last)) << visible(last);
    }
}

TEST(CommandLine, TextsThatAreNotMalformedAreSearched) {
    TempDir dir;
    const std::string longest = std::string(74, 'n') + "needle"; // 80 bytes
    const std::string accents = repeat("é", 80);                 // 80 characters
    const std::string faces = repeat("😀", 80);                   // of 4 bytes each
    const std::string marked = repeat("a\xCC\x82\xCC\x83", 80);  // 400 bytes
    dir.write("a.txt", "ab?c\n" + longest + "\n" + accents + "\n" + faces + "\n" + marked + "\n");
    struct Case {
        std::string text;
        long long line;
        std::string excerpt;
    } cases[] = {
        {"ab?c", 1, "ab?c"},                 // a "?" from the third byte on is plain text
        {longest, 2, longest.substr(0, 60)}, // 80 bytes is the longest text taken
        {accents, 3, repeat("é", 60)},
        {faces, 4, repeat("😀", 60)},
        {marked, 5, repeat("a\xCC\x82\xCC\x83", 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expect_err(run_tolvar(dir.path(), {c.text, "a.txt"}),
                   Expected().file("a.txt").found(c.line, c.excerpt).end(1));
    }
}

// --- File walk ----------------------------------------------------------------

TEST(FileWalk, CannotOpenGoesOnWithTheNextArgument) {
    TempDir dir;
    dir.write("a.txt", "needle\n");
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"needle", "missing.txt", "a.txt"},
         Expected().cannot("missing.txt").needle("a.txt").end(1)},
        {{"needle", "a.txt", "missing.txt"},
         Expected().needle("a.txt").cannot("missing.txt").end(1)},
        {{"needle", "missing.txt"}, Expected().cannot("missing.txt").end(0)},
        // An empty argument names no file.
        {{"needle", "", "a.txt"}, Expected().cannot("").needle("a.txt").end(1)},
        {{"needle", "*.none", "a.txt"}, Expected().cannot("*.none").needle("a.txt").end(1)},
        // A directory part that cannot be made current.
        {{"needle", "nodir/a.txt", "a.txt"},
         Expected().cannot("nodir/a.txt").needle("a.txt").end(1)},
        {{"needle", "a.txt/b.txt", "a.txt"},
         Expected().cannot("a.txt/b.txt").needle("a.txt").end(1)},
        // Wildcards stand only in the last component.
        {{"needle", "*/a.txt", "a.txt"}, Expected().cannot("*/a.txt").needle("a.txt").end(1)},
        // Drive C is the only drive.
        {{"needle", "Q:*.c", "a.txt"}, Expected().cannot("Q:*.c").needle("a.txt").end(1)},
        {{"needle", "d:\\x", "a.txt"}, Expected().cannot("d:\\x").needle("a.txt").end(1)},
        {{"needle", "A:a.txt", "a.txt"}, Expected().cannot("A:a.txt").needle("a.txt").end(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        expect_err(run_tolvar(dir.path(), c.args), c.expected);
    }
}

TEST(FileWalk, ShowsDirectoriesListedByWildcardWithoutSearchingThem) {
    TempDir dir;
    dir.write("a.txt", "needle\n");
    dir.write("sub/b.txt", "needle\n");
    dir.make_dir("empty");
    expect_err(run_tolvar(dir.path(), {"needle", "*.*"}),
               Expected().needle("a.txt").file("empty").file("sub").end(1));
    // Named directly, a directory is listed and shown the same way.
    expect_err(run_tolvar(dir.path(), {"needle", "sub", "a.txt"}),
               Expected().file("sub").needle("a.txt").end(1));
}

namespace {

// An argument that lists one entry, and that entry's one line.
struct Case {
    std::string argument;
    std::string entry;
    std::string line;
};

} // namespace

TEST(FileWalk, ResolvesEveryRelativeArgumentAgainstTheStartingDirectory) {
    TempDir dir;
    dir.write("a/x.txt", "needle in a\n");
    dir.write("b/y.txt", "needle in b\n");
    dir.write("b/c/z.txt", "needle in c\n");
    // Each argument lists one file; its reports name it as the argument's
    // directory part as typed, then the entry.
    const auto x = [](const std::string& a) { return Case{a, "x.txt", "needle in a"}; };
    const auto y = [](const std::string& a) { return Case{a, "y.txt", "needle in b"}; };
    const auto z = [](const std::string& a) { return Case{a, "z.txt", "needle in c"}; };
    const std::vector<std::pair<std::string, std::vector<Case>>> runs = {
        {"", {x("a/x.txt"), y("b/y.txt")}},
        {"", {z("b/c/z.txt"), x("a/x.txt"), y("b/y.txt")}},
        {"", {x("a\\x.txt"), z("b\\c/z.txt")}},
        {"", {x("a/*.txt"), y("b/*.txt"), x("a/x.txt")}},
        {"", {y("./a/../b/./y.txt"), x("a//x.txt")}},
        // From a subdirectory: after b is made current, x.txt is still a's.
        {"a", {y("../b/y.txt"), x("x.txt")}},
        {"b/c", {y("..\\y.txt"), z("z.txt"), x("../../a/x.txt")}},
    };
    for (const auto& [cwd, cases] : runs) {
        std::vector<std::string> args = {"needle"};
        Expected expected;
        for (const Case& c : cases) {
            args.push_back(c.argument);
            expected.file(shown(c.argument, c.entry)).found(1, c.line);
        }
        SCOPED_TRACE(cwd + ": " + args[1] + " " + args[2]);
        expect_err(run_tolvar(dir.path() + "/" + cwd, args),
                   expected.end(static_cast<long long>(cases.size())));
    }
}

TEST(FileWalk, TakesPathsFromTheRootAndOnDriveC) {
    TempDir dir;
    dir.write("a.txt", "needle\n");
    std::string dos_dir = dir.path();
    std::replace(dos_dir.begin(), dos_dir.end(), '/', '\\');
    const std::string leaf = fs::path(dir.path()).filename().string();
    const std::vector<std::string> arguments = {
        dir.path() + "/a.txt",
        "C:" + dos_dir + "\\a.txt",
        "c:" + dir.path() + "/*.txt",
        "c:a.txt", // relative to the current directory of drive C
        "C:a.txt",
        dos_dir + "\\..\\" + leaf + "\\a.txt",
    };
    for (const std::string& argument : arguments) {
        SCOPED_TRACE(argument);
        expect_err(run_tolvar(dir.path(), {"needle", argument}),
                   Expected().needle(shown(argument, "a.txt")).end(1));
    }
}

TEST(FileWalk, FullPathOfMoreThan260CharactersCannotBeOpened) {
    TempDir dir;
    // The full path is "C:", the directory with backslashes, a backslash and
    // the argument.
    const size_t base = 2 + dir.path().size() + 1;
    ASSERT_LT(base + 60, 260u) << "temporary directory too deep for this test";
    const size_t rest = 260 - base; // argument length for a full path of 260
    std::string folder;
    if (rest > 200)
        folder = std::string(rest - 101, 'd') + "/"; // keeps the name at 100 characters
    const std::string fits_name = std::string(rest - folder.size(), 'f');
    const std::string fits = folder + fits_name;       // full path of 260
    const std::string over = folder + fits_name + "g"; // full path of 261
    dir.write(fits, "needle\n");
    dir.write(over, "needle\n");
    expect_err(run_tolvar(dir.path(), {"needle", over, fits}),
               Expected().cannot(over).needle(fits).end(1));
}

// --- Directory search ---------------------------------------------------------

TEST(DirectorySearch, WildcardsMatchNamesAsDosDoes) {
    TempDir dir;
    for (const char* name : {"x.c", "a.txt", "README", "A.C", "ab.txt", "notes.txt.bak", "a"})
        dir.write(name, "needle\n");
    struct Case {
        std::string pattern;
        std::vector<std::string> listed; // empty: nothing matches
    } cases[] = {
        {"*", {"A.C", "README", "a", "a.txt", "ab.txt", "notes.txt.bak", "x.c"}},
        {"*.*", {"A.C", "README", "a", "a.txt", "ab.txt", "notes.txt.bak", "x.c"}},
        {"?.txt", {"a.txt"}},
        {"?", {"a"}},
        {"??", {}},
        {"*.C", {"A.C", "x.c"}},
        {"*.TXT", {"a.txt", "ab.txt"}},
        {"*.txt*", {"a.txt", "ab.txt", "notes.txt.bak"}},
        {"a.*", {"A.C", "a", "a.txt"}},
        {"readme.*", {"README"}},
        {"a*", {"A.C", "a", "a.txt", "ab.txt"}},
        {"*E*", {"README", "notes.txt.bak"}},
        {"*.c?", {}},
        {"?b.t?t", {"ab.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Expected expected;
        for (const std::string& name : c.listed)
            expected.needle(name);
        if (c.listed.empty())
            expected.cannot(c.pattern);
        expect_err(run_tolvar(dir.path(), {"needle", c.pattern}),
                   expected.end(static_cast<long long>(c.listed.size())));
    }
}

TEST(DirectorySearch, ListsEntriesInBytewiseOrderOfTheirNames) {
    TempDir dir;
    for (const char* name : {"b.txt", "_.txt", "a.txt", "B.txt", "A.TXT", "1.txt", "~.txt"})
        dir.write(name, "needle\n");
    dir.make_dir("aa.txt");
    expect_err(run_tolvar(dir.path(), {"needle", "*.txt"}), Expected()
                                                                .needle("1.txt")
                                                                .needle("A.TXT")
                                                                .needle("B.txt")
                                                                .needle("_.txt")
                                                                .needle("a.txt")
                                                                .file("aa.txt")
                                                                .needle("b.txt")
                                                                .needle("~.txt")
                                                                .end(7));
}

TEST(DirectorySearch, ListsEveryEntryOnceInOrderWhenTheNamesDoNotFitAtOnce) {
    // More names than the search holds at once, by their bytes: each is
    // listed once, in order, across the passes.
    TempDir dir;
    std::vector<std::string> names;
    std::mt19937 random(31);
    for (int i = 0; i < 14000; ++i) {
        // Appended, not "f" + ...: GCC 12 warns falsely of an overlap there
        // in an optimised build.
        std::string name = "f";
        name += std::to_string(random() % 1000000);
        if (i % 9 != 0)
            name += std::string(200 + random() % 48, 'x');
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names)
        dir.write(name, "");
    Expected expected;
    for (const std::string& name : names)
        expected.file(name);
    expect_err(run_tolvar(dir.path(), {"needle", "*"}), expected.end(0));
}

TEST(DirectorySearch, DotFilesAreListedOnlyWhenThePatternStartsWithADot) {
    TempDir dir;
    dir.write(".profile", "needle\n");
    dir.write("a.txt", "needle\n");
    expect_err(run_tolvar(dir.path(), {"needle", "*", "?profile", ".profile", ".*", "*.*"}),
               Expected()
                   .needle("a.txt")
                   .cannot("?profile")
                   .needle(".profile")
                   .needle(".profile")
                   .needle("a.txt")
                   .end(4));
}

TEST(DirectorySearch, LeavesOutFifosAndDanglingLinksAndFollowsOtherLinks) {
    TempDir dir;
    dir.write("a.txt", "needle\n");
    // No writer ever comes: a FIFO that a wildcard listed would hang the run.
    ASSERT_EQ(::mkfifo((dir.path() + "/f.txt").c_str(), 0600), 0);
    fs::create_symlink("a.txt", dir.path() + "/link.txt");
    fs::create_symlink("gone.txt", dir.path() + "/dead.txt");
    dir.make_dir("real");
    fs::create_directory_symlink("real", dir.path() + "/dirlink.txt");
    expect_err(run_tolvar(dir.path(), {"needle", "*.txt", "f.tx?", "dead.txt"}),
               Expected()
                   .needle("a.txt")
                   .file("dirlink.txt")
                   .needle("link.txt")
                   .cannot("f.tx?")
                   .cannot("dead.txt")
                   .end(2));
}

// --- Named pipes ----------------------------------------------------------------

namespace {

// Lines of every kind the file search tells apart: a byte order mark, plain,
// CR LF and UTF-8 lines, a Ctrl-Z inside a line, a line longer than the
// buffer, a last line without a line feed, and enough of them to pass many
// looks at the keyboard.
std::string varied_text() {
    std::string text = "\xEF\xBB\xBFneedle at the start\n";
    for (int i = 0; i < 1000; ++i)
        text += i % 3 == 0   ? "a needle here\r\n"
                : i % 3 == 1 ? "nothing\n"
                             : "n\xC3\xA9"
                               "edle\n";
    text += "before\x1a"
            "needle after a Ctrl-Z\n";
    text += std::string(130000, 'x') + " needle\n";
    return text + "the end, needle";
}

} // namespace

TEST(NamedPipes, APipeNamedThroughDevFdIsReadToItsEndLikeTheFileOfItsBytes) {
    const std::string content = varied_text();
    // Pieces of a few bytes, of a block, and larger than the pipe holds.
    for (const size_t piece_max : {size_t{3}, size_t{4096}, size_t{200000}}) {
        SCOPED_TRACE("pieces of up to " + std::to_string(piece_max) + " bytes");
        TempDir dir;
        PipeWriter writer;
        // The pipe shows as /dev/fd/N: so does a file of that name.
        const std::string name = std::to_string(writer.read_fd());
        const std::string as_file = left("dev/fd/" + name, 12); // both fit the 12 columns
        const std::string as_pipe = left(writer.dev_fd_name(), 12);
        dir.write("dev/fd/" + name, content);
        const RunResult file = run_tolvar(dir.path(), {"needle", "dev/fd/" + name});
        ASSERT_NE(file.err.find(":needle at the start\n"), std::string::npos) << visible(file.err);
        writer.start(content, piece_max);
        const RunResult pipe = run_tolvar(dir.path(), {"needle", writer.dev_fd_name()});
        EXPECT_TRUE(writer.finish());
        std::string expected = strip_speed(file.err);
        for (size_t at = 0; (at = expected.find(as_file, at)) != std::string::npos; at += 12)
            expected.replace(at, 12, as_pipe);
        expect_err_any_speed(pipe, expected);
    }
}

TEST(NamedPipes, StandardInputIsReadWhenNamedDevStdinAndIsAPipe) {
    TempDir dir;
    dir.write("a.txt", "needle\n");
    // Searched in parts, so that on several cores it is still open when the
    // next name is opened; and long enough to take a speed of its own.
    std::string big;
    for (int i = 0; i < 100000; ++i)
        big += "a line of filler\n";
    dir.write("big.txt", big + "needle\n");
    const std::string input = "needle one\r\nnothing\nneedle two";
    struct Case {
        const char* what;
        StandardInput standard_input;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"a pipe",
         StandardInput::pipe,
         {"needle", "/dev/stdin", "a.txt"},
         Expected()
             .file("/dev/stdin")
             .found(1, "needle one")
             .found(3, "needle two")
             .needle("a.txt")
             .end(3, "X")},
        // Named again, the pipe is at its end: an empty file.
        {"a pipe named twice",
         StandardInput::pipe,
         {"needle", "/dev/stdin", "/dev/stdin"},
         Expected()
             .file("/dev/stdin")
             .found(1, "needle one")
             .found(3, "needle two")
             .file("/dev/stdin")
             .end(2, "X")},
        // A device, and no descriptor at all, are no file.
        {"/dev/null",
         StandardInput::null,
         {"needle", "/dev/stdin", "a.txt"},
         Expected().cannot("/dev/stdin").needle("a.txt").end(1, "X")},
        {"closed",
         StandardInput::closed,
         {"needle", "/dev/stdin", "a.txt"},
         Expected().cannot("/dev/stdin").needle("a.txt").end(1, "X")},
        // The place of descriptor 0 is no file's: /dev/stdin never names
        // a file the run has open.
        {"closed, named after a file still open",
         StandardInput::closed,
         {"needle", "big.txt", "/dev/stdin"},
         Expected().file("big.txt").found(100001, "needle").cannot("/dev/stdin").end(1, "X")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // valgrind opens files of its own in the binary's process, and the
        // first takes a descriptor 0 left closed.
        if (c.standard_input == StandardInput::closed && under_valgrind())
            continue;
        RunOptions options;
        options.input = input;
        options.standard_input = c.standard_input;
        expect_err_any_speed(run_tolvar(dir.path(), c.args, options), c.expected);
    }
}

TEST(NamedPipes, AFifoIsReadWhenNamedWaitingForItsWriterAndNeverListedByAWildcard) {
    TempDir dir;
    dir.write("a.txt", "needle\n");
    const std::string fifo = dir.path() + "/p.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string content;
        std::string expected;
    } cases[] = {
        // The writer opens it once the binary has, and closes it at once.
        {"a writer that closes at once", "", Expected().file("p.txt").needle("a.txt").end(1)},
        // The binary opens it first and waits for the writer's lines.
        {"a writer that comes later", "needle\nnothing\nneedle\n",
         Expected().file("p.txt").found(1, "needle").found(3, "needle").needle("a.txt").end(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipeWriter writer(fifo);
        writer.start(c.content, 2);
        expect_err(run_tolvar(dir.path(), {"needle", "p.txt", "a.txt"}), c.expected);
        EXPECT_TRUE(writer.finish());
    }
    // With no writer: a wildcard leaves it out and nothing waits.
    expect_err(run_tolvar(dir.path(), {"needle", "*.txt", "p.tx?"}),
               Expected().needle("a.txt").cannot("p.tx?").end(1));
}

TEST(NamedPipes, AReportReachesStandardErrorWhileThePipeWaitsForMore) {
    // One line with a report, then a writer that stays and sends nothing:
    // the gathered report is written while the binary waits on the pipe.
    TempDir dir;
    PipeWriter writer;
    const std::string name = writer.dev_fd_name();
    writer.start("needle\n", 1, true);
    RunOptions options;
    options.signal = SIGTERM;
    options.signal_when = [](const std::string& err) {
        return err.find(":needle\n") != std::string::npos;
    };
    const RunResult run = run_tolvar(dir.path(), {"needle", writer.dev_fd_name()}, options);
    writer.finish();
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 128 + SIGTERM) << "the run ended before its report was read";
    EXPECT_EQ(visible(run.err_when_signalled), visible(progress(name) + report(name, 1, "needle")));
    EXPECT_EQ(run.err, run.err_when_signalled);
}

// --- Progress field -----------------------------------------------------------

TEST(ProgressField, BacksOverTheWidthOfTheLastNameShown) {
    TempDir dir;
    const std::string twelve = "abcdefgh.txt";
    const std::string thirteen = "abcdefghi.txt";
    const std::string longest = std::string(251, 'n') + ".txt"; // 255 bytes, the most
    for (const std::string& name : {twelve, thirteen, std::string("short.txt"), longest})
        dir.write(name, "needle\n");
    const auto searched = [](const std::string& name, size_t before, size_t width) {
        return progress(name, before) + backspaces(width) + left(name, 12) + " 1   :needle\n";
    };
    // The long name is listed by a wildcard: as an argument its full path
    // would be over the limit.
    expect_err(
        run_tolvar(dir.path(), {"needle", twelve, thirteen, "short.txt", "nnnn*", "short.txt"}),
        searched(twelve, 12, 12) + searched(thirteen, 12, 13) + searched("short.txt", 13, 12) +
            searched(longest, 12, 255) + searched("short.txt", 255, 12) + summary(5, "0.0", 12));
    // The closing line backs over a long field too; before any field there
    // are 12 backspaces.
    expect_err(run_tolvar(dir.path(), {"needle", "missing", thirteen}),
               cannot_open("missing") + searched(thirteen, 12, 13) + summary(1, "0.0", 13));
    expect_err(run_tolvar(dir.path(), {"needle", "n*"}),
               searched(longest, 12, 255) + summary(1, "0.0", 255));
}

TEST(ProgressField, ShowsTheDirectoryPartAsTypedThenTheEntry) {
    TempDir dir;
    const std::string long_name = std::string(120, 'l') + ".txt"; // wider than a terminal
    for (const char* name : {"top.txt", "one/mid.txt", "one/two/low.txt", "one/two/three/deep.txt"})
        dir.write(name, "needle\n");
    dir.write("one/" + long_name, "needle\n");
    std::string dos_dir = dir.path();
    std::replace(dos_dir.begin(), dos_dir.end(), '/', '\\');
    struct Listing {
        std::string argument;
        std::vector<std::string> entries; // what it lists, in order
    };
    const std::vector<std::pair<std::string, std::vector<Listing>>> runs = {
        {"",
         {
             {"top.txt", {"top.txt"}}, // no directory part: the entry alone
             {"*.txt", {"top.txt"}},
             {"one/mid.txt", {"mid.txt"}},
             {"one/*.txt", {long_name, "mid.txt"}},
             {"./top.txt", {"top.txt"}},
             {"./one/../top.txt", {"top.txt"}},
             {"one\\two\\low.txt", {"low.txt"}},
             {"one\\two/*.txt", {"low.txt"}},
             {dir.path() + "/one/two/three/deep.txt", {"deep.txt"}},
             {"C:" + dos_dir + "\\one\\" + long_name, {long_name}},
             {"c:top.txt", {"top.txt"}}, // a drive is no directory part
             // As a shell expands one/**/*.txt.
             {"one/" + long_name, {long_name}},
             {"one/mid.txt", {"mid.txt"}},
             {"one/two/low.txt", {"low.txt"}},
             {"one/two/three/deep.txt", {"deep.txt"}},
         }},
        {"one/two",
         {
             {"../mid.txt", {"mid.txt"}},
             {"../../*.txt", {"top.txt"}},
             {"..\\..\\one\\two\\low.txt", {"low.txt"}},
             {"three/../../two/three/deep.txt", {"deep.txt"}},
         }},
    };
    for (const auto& [cwd, listings] : runs) {
        SCOPED_TRACE(cwd);
        std::vector<std::string> args = {"needle"};
        Expected expected;
        long long count = 0;
        for (const Listing& l : listings) {
            args.push_back(l.argument);
            for (const std::string& entry : l.entries)
                expected.needle(shown(l.argument, entry));
            count += static_cast<long long>(l.entries.size());
        }
        expect_err(run_tolvar(dir.path() + "/" + cwd, args), expected.end(count));
    }
}

// --- File search --------------------------------------------------------------

TEST(FileSearch, ReadsALineLongerThanTheBufferInPieces) {
    TempDir dir;
    const size_t piece = 119999;
    const std::string content = std::string(piece, 'x') + "\n" // lines 1 and 2 (its line feed)
                                + "needle one\n"               // 3
                                + std::string(piece - 1, 'x') + "\n" // 4: fits whole
                                + "needle two\n"                     // 5
                                + std::string(50000, 'x') + "needle" +
                                std::string(piece - 50006, 'x')      // 6
                                + "needle three\n"                   // 7
                                + std::string(2 * piece, 'x') + "\n" // 8, 9 and 10
                                + "needle four";                     // 11, no line feed
    dir.write("long.txt", content);
    expect_err_any_speed(run_tolvar(dir.path(), {"needle", "long.txt"}),
                         Expected()
                             .file("long.txt")
                             .found(3, "needle one")
                             .found(5, "needle two")
                             .found(6, std::string(30, 'x') + "needle" + std::string(24, 'x'))
                             .found(7, "needle three")
                             .found(11, "needle four")
                             .end(5, "X"));
    // The empty text shows every piece, and the empty line after a full one.
    dir.write("two.txt", std::string(piece, 'x') + "\nab\n");
    expect_err_any_speed(run_tolvar(dir.path(), {"", "two.txt"}),
                         Expected()
                             .file("two.txt")
                             .found(1, std::string(60, 'x'))
                             .found(2, "")
                             .found(3, "ab")
                             .end(3, "X"));
}

TEST(FileSearch, ReadsTextModeLineEndsAndCtrlZ) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::pair<long long, std::string>> reported;
    } cases[] = {
        {"CR LF endings",
         "needle a\r\nfoo\r\n\r\nneedle b\r\n",
         {{1, "needle a"}, {4, "needle b"}}},
        {"CR inside a line is dropped", "xx nee\rdle\n", {{1, "xx needle"}}},
        {"CR CR keeps the second", "a\r\rneedle\n", {{1, "a\rneedle"}}},
        {"CR then Ctrl-Z keeps the Ctrl-Z",
         "needle\r\x1a rest\nneedle\n",
         {{1, "needle\x1a rest"}, {2, "needle"}}},
        {"Ctrl-Z first in a line ends the file",
         "needle 1\n\x1aneedle 2\nneedle 3\n",
         {{1, "needle 1"}}},
        {"Ctrl-Z first in the file", "\x1aneedle\n", {}},
        {"Ctrl-Z inside a line ends the line",
         "abc\x1aneedle x\nneedle y\n",
         {{2, "needle x"}, {3, "needle y"}}},
        {"Ctrl-Z after the text",
         "needle\x1a"
         "foo\nneedle\n",
         {{1, "needle"}, {3, "needle"}}},
        {"CR at the end of the file", "needle\r", {{1, "needle"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("t.txt", c.content);
        Expected expected;
        expected.file("t.txt");
        for (const auto& [line, excerpt] : c.reported)
            expected.found(line, excerpt);
        expect_err(run_tolvar(dir.path(), {"needle", "t.txt"}),
                   expected.end(static_cast<long long>(c.reported.size())));
    }
}

TEST(FileSearch, PlacesTheExcerptAroundTheReportPosition) {
    TempDir dir;
    struct Case {
        size_t position; // of "needle" in the line
        size_t length;   // of the whole line
        size_t shown;    // first character of the excerpt
    } cases[] = {
        {0, 6, 0},      {10, 200, 0}, {30, 200, 0}, {31, 200, 1},    {100, 200, 70},
        {100, 110, 70}, {10, 60, 0},  {10, 61, 0},  {200, 206, 170},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("needle at " + std::to_string(c.position) + " of " + std::to_string(c.length));
        std::string line = digits(c.length);
        line.replace(c.position, 6, "needle");
        dir.write("e.txt", "qqq\n" + line + "\n");
        expect_err(run_tolvar(dir.path(), {"needle", "e.txt"}),
                   Expected().file("e.txt").found(2, line.substr(c.shown, 60)).end(1));
    }
}

TEST(FileSearch, ReportsFirstExactOccurrence) {
    TempDir dir;
    std::string line = digits(200);
    line.replace(5, 6, "NEEDLE");   // a case difference is no exact occurrence
    line.replace(60, 6, "needle");  // the first exact one
    line.replace(120, 6, "needle"); // a later one
    dir.write("f.txt", line + "\n");
    expect_err(run_tolvar(dir.path(), {"needle", "f.txt"}),
               Expected().file("f.txt").found(1, line.substr(30, 60)).end(1));
}

TEST(FileSearch, ShowsTabsAsSpacesAndNeverTheBlanksAtTheEnds) {
    TempDir dir;
    const std::string forty = digits(40);
    dir.write("t.txt", "a\tneedle\tb\n"
                       " \t\v\f needle  x \t\v\f \n"
                       "\t\t\t" +
                           forty + "needle\t" + forty + "\n" + "\t \t\n");
    expect_err(run_tolvar(dir.path(), {"needle", "t.txt"}),
               Expected()
                   .file("t.txt")
                   .found(1, "a needle b")
                   .found(2, "needle  x")
                   .found(3, (forty + "needle " + forty).substr(10, 60))
                   .end(3));
}

TEST(FileSearch, EmptyTextReportsEveryLine) {
    TempDir dir;
    const std::string seventy = digits(70);
    dir.write("a.txt", "foo\n\n \t \n  " + seventy + "\nlast");
    dir.write("b.txt", "");
    dir.write("c.txt", "one\n");
    expect_err(run_tolvar(dir.path(), {"", "a.txt", "b.txt", "c.txt"}),
               Expected()
                   .file("a.txt")
                   .found(1, "foo")
                   .found(2, "")
                   .found(3, "")
                   .found(4, seventy.substr(0, 60))
                   .found(5, "last")
                   .file("b.txt")
                   .file("c.txt")
                   .found(1, "one")
                   .end(6));
}

TEST(FileSearch, NumbersLinesFromOneInEachFile) {
    TempDir dir;
    std::string many;
    for (int i = 1; i < 10000; ++i)
        many += "x\n";
    dir.write("many.txt", many + "needle\n");
    dir.write("a.txt", "foo\nneedle\n");
    expect_err_any_speed(run_tolvar(dir.path(), {"needle", "a.txt", "many.txt", "a.txt"}),
                         Expected()
                             .file("a.txt")
                             .found(2, "needle")
                             .file("many.txt")
                             .found(10000, "needle")
                             .file("a.txt")
                             .found(2, "needle")
                             .end(3, "X"));
}

TEST(FileSearch, EveryReportShowsItsOwnFilesNameAndItsNumberOfAnyLength) {
    TempDir dir;
    // Reports on lines of 1 to 6 digits, in files whose names are of the
    // same width and of another, one after the other and again.
    std::string lines;
    std::vector<long long> reported;
    for (long long i = 1; i <= 123456; ++i) {
        const bool hit = i <= 2 || i == 999 || i == 1000 || i == 12345 || i == 123456;
        lines += hit ? "needle\n" : "x\n";
        if (hit)
            reported.push_back(i);
    }
    dir.write("a.txt", lines);
    dir.write("b.txt", "needle\nneedle\n");
    dir.write("sub/longer name.txt", "x\nneedle\n");
    Expected expected;
    const auto file_of_a = [&] {
        expected.file("a.txt");
        for (const long long line : reported)
            expected.found(line, "needle");
    };
    file_of_a();
    expected.file("b.txt").found(1, "needle").found(2, "needle");
    expected.file("sub/longer name.txt").found(2, "needle");
    file_of_a();
    expect_err_any_speed(
        run_tolvar(dir.path(), {"needle", "a.txt", "b.txt", "sub/longer name.txt", "a.txt"}),
        expected.end(static_cast<long long>(2 * reported.size()) + 3, "X"));
}

// --- UTF-8 lines ---------------------------------------------------------------

TEST(Utf8Lines, FoldAccentsWhateverTheEncodingOfTheLineOrTheText) {
    TempDir dir;
    // A byte order mark, which line 1's excerpt does not show, UTF-8 lines, a
    // code page 437 line and one that is not UTF-8.
    dir.write("mixed.txt", "\xEF\xBB\xBF"
                           "Évolution\n"
                           "EVOLUTION\n"
                           "évolution des espèces\n"
                           "involution\n"
                           "\x82volution en fran\x87"
                           "ais\n"
                           "\xC3volution\n"
                           "ÈVÔLÜTÌÖN\n"
                           "ÉLIZABETH et Élisabeth\n");
    const std::string expected = Expected()
                                     .file("mixed.txt")
                                     .found(1, "Évolution")
                                     .found(2, "EVOLUTION")
                                     .found(3, "évolution des espèces")
                                     .found(4, "involution")
                                     .found(5, "\x82volution en fran\x87"
                                               "ais")
                                     .found(6, "\xC3volution") // one classless byte
                                     .found(7, "ÈVÔLÜTÌÖN")
                                     .end(7);
    expect_err(run_tolvar(dir.path(), {"évolution", "mixed.txt"}), expected);
    expect_err(run_tolvar(dir.path(), {"\x82volution", "mixed.txt"}), expected);
    expect_err(run_tolvar(dir.path(), {"Elisabeth", "mixed.txt"}),
               Expected().file("mixed.txt").found(8, "ÉLIZABETH et Élisabeth").end(1));
}

TEST(Utf8Lines, PlaceTheExcerptByCharactersAndNeverCutOne) {
    TempDir dir;
    // Characters of 2, 3, 4 and 1 bytes, none near "needle"; then runs of
    // ASCII longer than a word between kanji, kana with a combining mark of
    // three bytes, and a character of four; then only characters none of
    // whose leads starts a mark: kanji, kana, hangul, CJK punctuation,
    // Cyrillic, Greek and accented Latin.
    const std::vector<std::string> fillers[] = {
        {"é", "€", "😀", "1"},
        {"か\xE3\x82\x99", "1", "2", "3", "4", "5", "6", "7", "8", "9", "文", "😀"},
        {"文", "フ", "ァ", "、", "한", "д", "α", "é", "1", "ル"},
    };
    struct Case {
        size_t position; // of the text in the line, in characters
        size_t length;   // of the whole line, in characters
        size_t shown;    // first character of the excerpt
    } cases[] = {
        {0, 6, 0},  {10, 200, 0}, {30, 200, 0}, {31, 200, 1}, {100, 200, 70}, {100, 110, 70},
        {0, 60, 0}, {0, 61, 0},   {40, 70, 10}, {40, 71, 10}, // 60, 61 characters on
    };
    // Found exactly, and by the scan; every case a line of one file, so that
    // the binary runs once a filler and a word.
    for (const std::vector<std::string>& filler : fillers) {
        for (const char* in_line : {"needle", "NÈÉDLË"}) {
            SCOPED_TRACE(std::string(in_line) + " after " + filler[0]);
            std::string file = "qqq\n";
            Expected expected;
            expected.file("e.txt");
            int line_number = 1;
            for (const Case& c : cases) {
                std::vector<std::string> characters;
                for (size_t i = 0; i < c.length; ++i)
                    characters.push_back(filler[i % filler.size()]);
                const std::string word = in_line;
                for (size_t i = 0, at = 0; at < word.size(); ++i) {
                    size_t size = 1;
                    while (at + size < word.size() && (word[at + size] & 0xC0) == 0x80)
                        ++size;
                    characters[c.position + i] = word.substr(at, size);
                    at += size;
                }
                std::string line, excerpt;
                for (size_t i = 0; i < c.length; ++i) {
                    line += characters[i];
                    if (i >= c.shown && i < c.shown + 60)
                        excerpt += characters[i];
                }
                file += line + "\n";
                expected.found(++line_number, excerpt);
            }
            dir.write("e.txt", file);
            expect_err_any_speed(run_tolvar(dir.path(), {"needle", "e.txt"}),
                                 expected.end(static_cast<int>(std::size(cases)), "X"));
        }
    }
}

// The tabs of a UTF-8 line's excerpt are spaces, in excerpts of fewer than
// 16 bytes, of 16 to 31 and of more, and in one that starts after its line.
TEST(Utf8Lines, ShowTheirTabsAsSpaces) {
    TempDir dir;
    std::string forty;
    for (int i = 0; i < 40; ++i)
        forty += "文";
    dir.write("j.txt", "a\tファイル\n"
                       "ア\tファイル\tル\n"
                       "ア\tイ\tウ\tエ\tファイル\tオ\tカ\n" +
                           forty + "\tファイル\t" + forty + "\n");
    // The excerpt of the last line: its characters 11 to 70.
    std::string shown;
    for (int i = 11; i < 40; ++i)
        shown += "文";
    shown += " ファイル ";
    for (int i = 0; i < 25; ++i)
        shown += "文";
    expect_err_any_speed(run_tolvar(dir.path(), {"ファイル", "j.txt"}),
                         Expected()
                             .file("j.txt")
                             .found(1, "a ファイル")
                             .found(2, "ア ファイル ル")
                             .found(3, "ア イ ウ エ ファイル オ カ")
                             .found(4, shown)
                             .end(4, "X"));
}

namespace {

// The characters of a UTF-8 line, each with the combining marks after it
// (those of the lines below: U+0300 to U+036F, Hebrew points, the kana
// voicing marks).
std::vector<std::string> characters_of(const std::string& line) {
    std::vector<std::string> characters;
    for (size_t i = 0; i < line.size();) {
        size_t size = 1;
        while (i + size < line.size() && (line[i + size] & 0xC0) == 0x80)
            ++size;
        const std::string c = line.substr(i, size);
        const bool mark = (c >= "\xCC\x80" && c <= "\xCD\xAF") ||
                          (c >= "\xD6\x91" && c <= "\xD7\x87") || c == "\xE3\x82\x99";
        if (mark && !characters.empty())
            characters.back() += c;
        else
            characters.push_back(c);
        i += size;
    }
    return characters;
}

// The excerpt of a line reported at character `position`: 30 characters
// before it and 60 in all.
std::string excerpt_at(const std::string& line, size_t position) {
    const std::vector<std::string> characters = characters_of(line);
    std::string excerpt;
    const size_t first = position > 30 ? position - 30 : 0;
    for (size_t i = first; i < characters.size() && i < first + 60; ++i)
        excerpt += characters[i];
    return excerpt;
}

} // namespace

// Letters of every script are letters: a word is found in its other case,
// with or without its accents and points, composed or decomposed, and not in
// words of other letters. Each line is longer than an excerpt.
TEST(Utf8Lines, EveryScriptIsSearchedAsItsReadersExpect) {
    const std::string moscow = "Вчера вечером мы долго гуляли по набережной и говорили о ";
    const std::string athens = "Το καλοκαίρι περάσαμε τρεις εβδομάδες στην όμορφη ";
    const std::string hanoi = "Năm ngoái tôi đã dành ba tháng để học ";
    const std::string kana = "日本語の文章では、漢字とカタカナと一緒に";
    const std::string peace = "וַיֹּאמֶר אֲלֵיהֶם הַמֶּלֶךְ בְּקוֹל רָם ";
    const std::string rest = ", и это было прекрасно: тихо, тепло и светло до самого утра.";
    // Kana fold as case does; the lines of kanji hold none of the words.
    const std::string manual = "この説明書では設定の書き方と読み方を順に説明します。まず最初に";
    const std::string after = "の項目を順に読んで、必要な設定を選んでください。それで終わりです。";
    const std::string kanji = "文字列処理関数一覧表示設定変更確認終了開始画面操作方法説明書目次索引"
                              "記号番号名前住所電話会社部署役職年月日時分秒";
    struct Case {
        std::string text;
        std::vector<std::string> lines; // each with its match after `before`
        std::string before;
        std::vector<std::string> others; // lines that must not be reported
    } cases[] = {
        {"москва",
         {moscow + "Москве" + rest, moscow + "МОСКВА" + rest, moscow + "москва" + rest},
         moscow,
         {athens + "Αθήνα και το Αιγαίο, πολύ ζεστά αλλά υπέροχα, με θάλασσα και ήλιο.",
          std::string(70, '-'),
          "北京と東京と大阪と京都と奈良と神戸と横浜と名古屋と札幌と福岡と仙台と広島と那覇と金沢"}},
        {"αθηνα",
         {athens + "Αθήνα" + rest, athens + "ΑΘΗΝΑ" + rest, athens + "αθήνα" + rest},
         athens,
         {moscow + "Москве" + rest}},
        {"tiếng việt",
         {hanoi + "tiếng Việt" + rest, hanoi + "TIẾNG VIỆT" + rest,
          hanoi + "ti\x65\xCC\x82\xCC\x81ng Vi\x65\xCC\x82\xCC\xA3t" + rest,
          hanoi + "tieng viet" + rest},
         hanoi,
         {}},
        {"ひらかな",
         {kana + "ひらがな" +
              "も使われています。それが日本語の書き方の大きな特徴で、読む人はそれに慣れています。",
          kana + "ひら\xE3\x81\x8B\xE3\x82\x99な" +
              "も使われています。それが日本語の書き方で、外国の人には少し難しいものです。"},
         kana,
         {kana + "カタカナ" +
          "も使われています。それが日本語の書き方の大きな特徴で、読む人はそれに慣れています。"}},
        {"ふぁいる",
         {manual + "ファイル" + after, manual + "ﾌｧｲﾙ" + after, manual + "ふぁいる" + after},
         manual,
         {kanji, manual + after}},
        {"ファイル", {manual + "ふぁいる" + after}, manual, {kanji}},
        // Voiced kana composed and decomposed, hiragana and katakana.
        {"がいど",
         {manual + "ガイド" + after, manual + "\xE3\x82\xAB\xE3\x82\x99イト\xE3\x82\x99" + after,
          manual + "か\xE3\x82\x99いと\xE3\x82\x99" + after},
         manual,
         {kanji}},
        {"カ\xE3\x82\x99イト\xE3\x82\x99", {manual + "がいど" + after}, manual, {kanji}},
        {"שלום",
         {peace + "שָׁלוֹם" + " לָכֶם וְלִבְנֵיכֶם וּלְכָל הָעָם הַיּוֹשֵׁב בָּעִיר הַזֹּאת", peace + "שלום" + rest},
         peace,
         {peace + "מלחמה" + " לָכֶם וְלִבְנֵיכֶם וּלְכָל הָעָם הַיּוֹשֵׁב בָּעִיר הַזֹּאת"}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string file;
        for (const std::string& other : c.others)
            file += other + "\n";
        Expected expected;
        expected.file("s.txt");
        const size_t position = characters_of(c.before).size();
        long long line_number = static_cast<long long>(c.others.size());
        for (const std::string& line : c.lines) {
            file += line + "\n";
            ASSERT_GT(characters_of(line).size(), position + 30);
            expected.found(++line_number, excerpt_at(line, position));
        }
        dir.write("s.txt", file);
        expect_err_any_speed(run_tolvar(dir.path(), {c.text, "s.txt"}),
                             expected.end(static_cast<long long>(c.lines.size()), "X"));
    }
}

// An excerpt holds whole characters of at most 1,024 bytes in all: of
// characters with 20 marks each (41 bytes), 24.
TEST(Utf8Lines, AnExcerptOfCharactersWithManyMarksHoldsFewerOfThem) {
    TempDir dir;
    std::string heavy = "e";
    for (int i = 0; i < 20; ++i)
        heavy += "\xCC\x81";
    dir.write("z.txt", "needle " + repeat(heavy, 100) + "\n");
    expect_err_any_speed(
        run_tolvar(dir.path(), {"needle", "z.txt"}),
        Expected().file("z.txt").found(1, "needle " + repeat(heavy, 24)).end(1, "X"));
}

TEST(Utf8Lines, APieceCutInsideACharacterIsCodePage437) {
    TempDir dir;
    // The first piece ends with the lead byte of é, the second starts with
    // its continuation byte: neither is UTF-8.
    dir.write("cut.txt", std::string(119998, 'x') + "évolution\n");
    expect_err_any_speed(run_tolvar(dir.path(), {"évolution", "cut.txt"}),
                         Expected().file("cut.txt").found(2, "\xA9volution").end(1, "X"));
}

// --- Run summary --------------------------------------------------------------

TEST(RunSummary, SaysMatchForZeroAndOneAndMatchesFromTwo) {
    TempDir dir;
    struct Case {
        std::vector<std::string> lines;
        long long count;
    } cases[] = {
        {{"foo", "bar"}, 0},
        {{"foo", "needle"}, 1},
        {{"needle", "foo", "needle"}, 2},
        {{"needle", "needle", "needle"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::string content;
        Expected expected;
        expected.file("m.txt");
        for (size_t i = 0; i < c.lines.size(); ++i) {
            content += c.lines[i] + "\n";
            if (c.lines[i] == "needle")
                expected.found(static_cast<long long>(i) + 1, "needle");
        }
        dir.write("m.txt", content);
        expect_err(run_tolvar(dir.path(), {"needle", "m.txt"}), expected.end(c.count));
    }
}

TEST(RunSummary, SpeedIsZeroBelow1024CharactersHoweverLongTheRun) {
    TempDir dir;
    // 1,023 characters of line text, and three million empty lines to take time.
    const std::string first = "needle" + std::string(1011, 'x');
    dir.write("s.txt", first + "\n" + std::string(3000000, '\n') + " \t needle \t\n");
    expect_err(run_tolvar(dir.path(), {"needle", "s.txt"}), Expected()
                                                                .file("s.txt")
                                                                .found(1, first.substr(0, 60))
                                                                .found(3000002, "needle")
                                                                .end(2, "0.0"));
}

TEST(RunSummary, StandardInputThatIsNoTerminalIsNeverRead) {
    TempDir dir;
    std::string content;
    for (int i = 1; i <= 401; ++i)
        content += "needle\n";
    dir.write("k.txt", content);
    Expected expected;
    for (int file = 0; file < 2; ++file) {
        expected.file("k.txt");
        for (int i = 1; i <= 401; ++i)
            expected.found(i, "needle");
    }
    // ESC bytes on a pipe are no key: both files are read to their end.
    expect_err_any_speed(run_tolvar(dir.path(), {"needle", "k.txt", "k.txt"}, "\x1b\x1b\x1b\x1b"),
                         expected.end(802, "X"));
}
