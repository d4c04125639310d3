// The keyboard and the terminal modes, with the binary on a pseudo-terminal.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <cerrno>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every wait of these tests gives up after this; a run that needs it is broken.
constexpr std::chrono::seconds deadline{60};

// How the binary is placed on the terminal.
struct TerminalSetup {
    // Standard error to a pipe that nobody reads instead of the terminal.
    bool error_to_closed_pipe = false;
    // Standard error to a pipe that the test reads (error_output()).
    bool error_to_pipe = false;
    // The binary as a job of a small shell that owns the terminal: the job
    // can then stop on Ctrl-Z (a process group of its own session leader
    // would be orphaned, and the system would not stop it), and
    // continue_job() brings it back to the foreground as `fg` does.
    bool job_control = false;
};

// The shell side of TerminalSetup::job_control, in the session leader: puts
// the job in the foreground, tells `stops` each time it stops, and on a byte
// from `resume` gives it the terminal back and continues it. Ends with the
// job's status.
[[noreturn]] void run_job_shell(pid_t job, int stops, int resume) {
    ::signal(SIGTTOU, SIG_IGN); // taking the terminal back from the background
    ::setpgid(job, job);
    ::tcsetpgrp(0, job);
    for (;;) {
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) < 0) {
            if (errno == EINTR)
                continue;
            ::_exit(120);
        }
        if (WIFSTOPPED(status)) {
            if (::write(stops, "s", 1) != 1)
                ::_exit(121);
            char go;
            while (::read(resume, &go, 1) < 0 && errno == EINTR) {
            }
            ::tcsetpgrp(0, job);
            ::kill(-job, SIGCONT);
            continue;
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}

// The binary on the slave side of a new pseudo-terminal, held at its start
// until go(), so that the modes before the run can be read first.
class TerminalRun {
  public:
    TerminalRun(const std::string& cwd, const std::vector<std::string>& args,
                const TerminalSetup& setup = {}) {
        int sync[2], closed[2], stops[2], resume[2], error[2];
        if (::pipe(sync) != 0 || ::pipe(closed) != 0 || ::pipe(stops) != 0 || ::pipe(resume) != 0 ||
            ::pipe(error) != 0)
            throw std::runtime_error("pipe failed");
        ::close(closed[0]);     // nobody will read it
        ExecVectors exec(args); // made before the fork: the child only calls execve
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ < 0)
            throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            ::close(sync[1]);
            ::close(stops[0]);
            ::close(resume[1]);
            if (setup.job_control) {
                const pid_t job = ::fork();
                if (job > 0)
                    run_job_shell(job, stops[1], resume[0]);
                ::setpgid(0, 0);
                while (::tcgetpgrp(0) != ::getpgrp())
                    ::usleep(1000);
            }
            ::close(stops[1]);
            ::close(resume[0]);
            if (setup.error_to_closed_pipe)
                ::dup2(closed[1], 2);
            if (setup.error_to_pipe)
                ::dup2(error[1], 2);
            ::close(closed[1]);
            ::close(error[0]);
            ::close(error[1]);
            char go;
            while (::read(sync[0], &go, 1) < 0 && errno == EINTR) {
            }
            ::close(sync[0]);
            if (::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            ::execve(exec.path(), exec.argv(), exec.envp());
            ::_exit(127);
        }
        ::close(sync[0]);
        ::close(closed[1]);
        ::close(stops[1]);
        ::close(resume[0]);
        ::close(error[1]);
        if (setup.error_to_pipe) {
            error_ = error[0];
        } else {
            ::close(error[0]);
            error_closed_ = true;
        }
        go_ = sync[1];
        stops_ = stops[0];
        resume_ = resume[1];
    }

    ~TerminalRun() {
        for (int fd : {go_, stops_, resume_, error_})
            if (fd >= 0)
                ::close(fd);
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }

    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    // The slave's modes: on Linux the master reports them, also after the
    // child has closed its side.
    termios modes() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(master_, &t), 0);
        return t;
    }

    void go() {
        EXPECT_EQ(::write(go_, "g", 1), 1);
        ::close(go_);
        go_ = -1;
    }

    // Sends `signal_number` to the binary (the shell, under job control).
    void send(int signal_number) { EXPECT_EQ(::kill(pid_, signal_number), 0); }

    // Under job control: waits until the job has stopped, reading the output
    // meanwhile. Returns false if it did not stop in time.
    bool wait_until_stopped() {
        const auto limit = Clock::now() + deadline;
        while (Clock::now() < limit) {
            struct pollfd fd = {stops_, POLLIN, 0};
            if (::poll(&fd, 1, 10) > 0) {
                char stopped;
                return ::read(stops_, &stopped, 1) == 1;
            }
            if (!closed_)
                read_some();
        }
        return false;
    }

    // Reads the output until the binary sleeps in a system call, as it does
    // while it waits on a pipe, or the deadline passes. Returns whether it
    // slept; not under job control, where the binary is not the child.
    bool wait_until_sleeping() {
        const auto limit = Clock::now() + deadline;
        const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
        while (Clock::now() < limit) {
            // The state follows the command name in parentheses.
            std::ifstream file(stat);
            std::string text((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
            const size_t close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
                return true;
            if (!closed_)
                read_some();
        }
        return false;
    }

    // Under job control: the job back in the foreground and continued.
    void continue_job() { EXPECT_EQ(::write(resume_, "f", 1), 1); }

    // Types `keys` in one write.
    void type(const std::string& keys) {
        EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Reads the output until `done` holds for it, the child closes the
    // terminal, or the deadline passes. Returns whether `done` held.
    bool read_until(const std::function<bool(const std::string&)>& done) {
        const auto limit = Clock::now() + deadline;
        while (!done(output_)) {
            if (closed_ || Clock::now() > limit)
                return false;
            read_some();
        }
        return true;
    }

    // The same for standard error, under TerminalSetup::error_to_pipe.
    bool read_error_until(const std::function<bool(const std::string&)>& done) {
        const auto limit = Clock::now() + deadline;
        while (!done(error_output_)) {
            if (error_closed_ || Clock::now() > limit)
                return false;
            read_some();
        }
        return true;
    }

    // Drains the output until the child has closed the terminal (and its
    // standard error pipe), then reaps it. Returns false, with the child
    // killed, if that took too long.
    bool finish() {
        const auto limit = Clock::now() + deadline;
        while ((!closed_ || !error_closed_) && Clock::now() < limit)
            read_some();
        while (Clock::now() < limit) {
            int status = 0;
            const pid_t got = ::waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                reaped_ = true;
                status_ = status;
                return true;
            }
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
        return false;
    }

    const std::string& output() const { return output_; }
    const std::string& error_output() const { return error_output_; }
    int status() const { return status_; } // as waitpid gives it

  private:
    void read_some() {
        struct pollfd fds[2] = {{closed_ ? -1 : master_, POLLIN, 0},
                                {error_closed_ ? -1 : error_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 100);
        if (ready <= 0)
            return;
        char buffer[65536];
        if (fds[0].revents != 0) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0)
                output_.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                closed_ = true; // EIO: every slave descriptor is closed
        }
        if (fds[1].revents != 0) {
            const ssize_t got = ::read(error_, buffer, sizeof buffer);
            if (got > 0)
                error_output_.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                error_closed_ = true;
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int go_ = -1;
    int stops_ = -1;  // under job control: a byte each time the job stops
    int resume_ = -1; // under job control: a byte continues it
    int error_ = -1;  // under error_to_pipe: the binary's standard error
    bool closed_ = false;
    bool error_closed_ = false;
    bool reaped_ = false;
    int status_ = -1;
    std::string output_;
    std::string error_output_;
};

// Lines "x" to search for "x": each is reported.
std::string x_lines(size_t count) {
    std::string text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i)
        text += "x\n";
    return text;
}

// Report lines received: every one ends in ":x" (the terminal turns each
// line feed into carriage return and line feed).
size_t reports(const std::string& output) {
    size_t count = 0;
    for (size_t at = output.find(":x\r\n"); at != std::string::npos;
         at = output.find(":x\r\n", at + 1))
        ++count;
    return count;
}

std::function<bool(const std::string&)> at_least_reports(size_t count) {
    return [count](const std::string& output) { return reports(output) >= count; };
}

// The count of the closing line that ends `output`, or -1 if it does not end
// in one: 12 backspaces, "N match" or "N matches", ", X.Y kO/s" and the
// line end.
long long closing_count(const std::string& output) {
    if (output.size() < 2 || output.compare(output.size() - 2, 2, "\r\n") != 0)
        return -1;
    const size_t start = output.rfind('\n', output.size() - 3);
    const std::string last = output.substr(start == std::string::npos ? 0 : start + 1);
    size_t at = 0;
    const auto take = [&](const std::string& text) {
        if (last.compare(at, text.size(), text) != 0)
            return false;
        at += text.size();
        return true;
    };
    const auto digits = [&]() {
        const size_t from = at;
        while (at < last.size() && std::isdigit(static_cast<unsigned char>(last[at])))
            ++at;
        return at > from ? last.substr(from, at - from) : std::string();
    };
    if (!take(std::string(12, '\b')))
        return -1;
    const std::string count = digits();
    if (count.empty() || !take(" match"))
        return -1;
    if (!take(std::stoll(count) > 1 ? "es, " : ", ") || digits().empty() || !take(".") ||
        digits().size() != 1 || !take(" kO/s\r\n") || at != last.size())
        return -1;
    return std::stoll(count);
}

// The modes a run must leave as it found them.
void expect_same_modes(const termios& before, const termios& after) {
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

std::string tail(const std::string& output) {
    return visible(output.substr(output.size() > 300 ? output.size() - 300 : 0));
}

} // namespace

namespace {

// After ESC: the run ends with status 0 at a look at the keyboard, every
// `interval` lines, before the `total` lines are all read, and its closing
// line counts exactly the reports it printed.
void expect_ended_at_a_poll(TerminalRun& run, long long interval, long long total) {
    ASSERT_TRUE(run.finish()) << "the run did not end after ESC";
    ASSERT_TRUE(WIFEXITED(run.status())) << run.status();
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    const long long count = closing_count(run.output());
    ASSERT_GE(count, interval) << tail(run.output());
    EXPECT_EQ(count % interval, 0);
    EXPECT_LT(count, total);
    EXPECT_EQ(reports(run.output()), static_cast<size_t>(count));
}

// After Ctrl-C: the run ends by SIGINT without its closing line, the modes
// put back as they were `before`.
void expect_ended_by_ctrl_c(TerminalRun& run, const termios& before) {
    ASSERT_TRUE(run.finish()) << "the run did not end after Ctrl-C";
    ASSERT_TRUE(WIFSIGNALED(run.status())) << run.status();
    EXPECT_EQ(WTERMSIG(run.status()), SIGINT);
    EXPECT_EQ(run.output().find("kO/s"), std::string::npos) << tail(run.output());
    expect_same_modes(before, run.modes());
}

} // namespace

TEST(Keyboard, EscDuringAFileEndsTheRunAtTheNextPollWithTheSummary) {
    TempDir dir;
    const size_t total = 2000000;
    dir.write("long.txt", x_lines(total));
    TerminalRun run(dir.path(), {"x", "long.txt"});
    const termios before = run.modes();
    ASSERT_TRUE((before.c_lflag & ICANON) && (before.c_lflag & ECHO) && (before.c_lflag & ISIG));
    run.go();
    ASSERT_TRUE(run.read_until(at_least_reports(50))) << tail(run.output());

    // While it searches, keys come one by one, unechoed, and Ctrl-C still works.
    const termios during = run.modes();
    EXPECT_FALSE(during.c_lflag & ICANON);
    EXPECT_FALSE(during.c_lflag & ECHO);
    EXPECT_TRUE(during.c_lflag & ISIG);

    run.type("\x1b");
    expect_ended_at_a_poll(run, 200, static_cast<long long>(total));
    expect_same_modes(before, run.modes());
}

TEST(Keyboard, EscInALaterPartOfALargeFileEndsTheRunAtAPollWithTheSummary) {
    // 5 MB of lines "x" and 98 blanks: on more cores than one, searched in
    // parts of 256 KB, the second starting at line 2,622, no multiple of the
    // poll interval. ESC comes once the reports are well into it.
    TempDir dir;
    const size_t total = 50000;
    std::string text;
    for (size_t i = 0; i < total; ++i)
        text += "x" + std::string(98, ' ') + "\n";
    dir.write("long.txt", text);
    TerminalRun run(dir.path(), {"x", "long.txt"});
    run.go();
    ASSERT_TRUE(run.read_until(at_least_reports(15000))) << tail(run.output());
    run.type("\x1b");
    expect_ended_at_a_poll(run, 200, static_cast<long long>(total));
    EXPECT_GE(closing_count(run.output()), 15000);
}

TEST(Keyboard, EscBetweenFilesEndsTheRunAfterTheFile) {
    TempDir dir;
    // Files shorter than a poll interval: only the look after each file sees ESC.
    const size_t files = 400;
    const size_t lines = 150;
    for (size_t i = 0; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03zu.txt", i);
        dir.write(name, x_lines(lines));
    }
    TerminalRun run(dir.path(), {"x", "*.txt"});
    const termios before = run.modes();
    run.go();
    ASSERT_TRUE(run.read_until(at_least_reports(lines))) << tail(run.output());
    run.type("\x1b");
    expect_ended_at_a_poll(run, static_cast<long long>(lines),
                           static_cast<long long>(files) * static_cast<long long>(lines));
    expect_same_modes(before, run.modes());
}

TEST(Keyboard, EscPressedTwiceBeforeAPollStillEndsTheRun) {
    // While the terminal is slow to take the output, presses pile up and
    // arrive in one read; two ESC bytes are no arrow or function key.
    TempDir dir;
    const size_t total = 2000000;
    dir.write("long.txt", x_lines(total));
    TerminalRun run(dir.path(), {"x", "long.txt"});
    run.go();
    ASSERT_TRUE(run.read_until(at_least_reports(50))) << tail(run.output());
    run.type("\x1b\x1b");
    ASSERT_TRUE(run.finish()) << "the run did not end";
    ASSERT_TRUE(WIFEXITED(run.status())) << run.status();
    const long long count = closing_count(run.output());
    EXPECT_GE(count, 200) << tail(run.output());
    EXPECT_LT(count, static_cast<long long>(total)) << "ESC ESC did not end the run";
}

TEST(Keyboard, ArrowAndOtherKeysDoNotEndTheRun) {
    TempDir dir;
    const size_t total = 200000;
    dir.write("long.txt", x_lines(total));
    TerminalRun run(dir.path(), {"x", "long.txt"});
    const termios before = run.modes();
    run.go();
    // Each key after two polls' worth of lines more, so that most are read
    // at polls of their own.
    size_t seen = 0;
    for (const char* key : {"\x1b[A", "\x1b[15~", "\x1bOP", "q"}) {
        seen += 400;
        ASSERT_TRUE(run.read_until(at_least_reports(seen))) << tail(run.output());
        run.type(key);
    }
    ASSERT_TRUE(run.finish()) << "the run did not end";
    ASSERT_TRUE(WIFEXITED(run.status())) << run.status();
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    EXPECT_EQ(closing_count(run.output()), static_cast<long long>(total)) << tail(run.output());
    EXPECT_EQ(reports(run.output()), total);
    // Back as it was after a normal end.
    expect_same_modes(before, run.modes());
}

TEST(Keyboard, CtrlCEndsTheRunWithoutSummaryAndRestoresTheModes) {
    TempDir dir;
    const size_t total = 2000000;
    dir.write("long.txt", x_lines(total));
    TerminalRun run(dir.path(), {"x", "long.txt"});
    const termios before = run.modes();
    ASSERT_TRUE((before.c_lflag & ICANON) && (before.c_lflag & ECHO) && (before.c_lflag & ISIG));
    run.go();
    ASSERT_TRUE(run.read_until(at_least_reports(50))) << tail(run.output());
    ASSERT_FALSE(run.modes().c_lflag & ICANON) << "the keyboard mode was never entered";
    run.type("\x03");
    expect_ended_by_ctrl_c(run, before);
}

TEST(Keyboard, EscWhileAPipeDeliversLinesEndsTheRunAtTheNextPoll) {
    TempDir dir;
    const size_t total = 2000000;
    PipeWriter writer;
    writer.start(x_lines(total), 4096);
    TerminalRun run(dir.path(), {"x", writer.dev_fd_name()});
    const termios before = run.modes();
    run.go();
    ASSERT_TRUE(run.read_until(at_least_reports(50))) << tail(run.output());
    run.type("\x1b");
    expect_ended_at_a_poll(run, 200, static_cast<long long>(total));
    EXPECT_FALSE(writer.finish()) << "the pipe was read to its end: ESC came too late";
    expect_same_modes(before, run.modes());
}

TEST(Keyboard, CtrlCEndsTheRunWhileItWaitsOnAPipe) {
    for (const bool writer_there : {false, true}) {
        SCOPED_TRACE(writer_there ? "a writer that sends nothing yet" : "no writer yet");
        TempDir dir;
        dir.write("a.txt", "x\n");
        const std::string fifo = dir.path() + "/pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        PipeWriter writer(fifo);
        if (writer_there)
            writer.start("", 1, true);
        TerminalRun run(dir.path(), {"x", "a.txt", "pipe"});
        const termios before = run.modes();
        run.go();
        // The pipe's progress field shows once it is open; its first read waits.
        ASSERT_TRUE(run.read_until([](const std::string& output) {
            return output.find("pipe        ") != std::string::npos;
        })) << tail(run.output());
        ASSERT_TRUE(run.wait_until_sleeping()) << "the run did not wait on the pipe";
        ASSERT_FALSE(run.modes().c_lflag & ICANON) << "the keyboard mode was never entered";
        run.type("\x03");
        expect_ended_by_ctrl_c(run, before);
    }
}

TEST(Keyboard, ModesAreRestoredAfterANormalEnd) {
    TempDir dir;
    dir.write("a.txt", "x\n");
    TerminalRun run(dir.path(), {"x", "a.txt", "missing.txt"});
    const termios before = run.modes();
    run.go();
    ASSERT_TRUE(run.finish());
    ASSERT_TRUE(WIFEXITED(run.status())) << run.status();
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    EXPECT_EQ(closing_count(run.output()), 1) << tail(run.output());
    expect_same_modes(before, run.modes());
}

TEST(Keyboard, EndingSignalsInAFileRestoreTheModesAndEndByTheSignal) {
    TempDir dir;
    dir.write("long.txt", x_lines(2000000));
    for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal_number));
        TerminalRun run(dir.path(), {"x", "long.txt"});
        const termios before = run.modes();
        run.go();
        ASSERT_TRUE(run.read_until(at_least_reports(50))) << tail(run.output());
        ASSERT_FALSE(run.modes().c_lflag & ICANON) << "the keyboard mode was never entered";
        run.send(signal_number);
        ASSERT_TRUE(run.finish()) << "the run did not end";
        ASSERT_TRUE(WIFSIGNALED(run.status())) << run.status();
        EXPECT_EQ(WTERMSIG(run.status()), signal_number);
        EXPECT_EQ(run.output().find("kO/s"), std::string::npos) << tail(run.output());
        expect_same_modes(before, run.modes());
    }
}

TEST(Keyboard, CtrlZThenFgResumesTheSearchWithTheKeyboardPolled) {
    TempDir dir;
    const size_t total = 2000000;
    dir.write("long.txt", x_lines(total));
    TerminalSetup setup;
    setup.job_control = true;
    TerminalRun run(dir.path(), {"x", "long.txt"}, setup);
    const termios before = run.modes();
    run.go();
    ASSERT_TRUE(run.read_until(at_least_reports(50))) << tail(run.output());
    run.type("\x1a"); // Ctrl-Z
    ASSERT_TRUE(run.wait_until_stopped()) << "the run did not stop";
    // Stopped, the terminal is the shell's again, as it was.
    expect_same_modes(before, run.modes());

    run.continue_job();
    const size_t seen = reports(run.output());
    ASSERT_TRUE(run.read_until(at_least_reports(seen + 1000))) << tail(run.output());
    EXPECT_FALSE(run.modes().c_lflag & ICANON) << "the keyboard mode was not entered again";
    run.type("\x1b");
    ASSERT_TRUE(run.finish()) << "the run did not end after ESC";
    ASSERT_TRUE(WIFEXITED(run.status())) << run.status();
    EXPECT_EQ(WEXITSTATUS(run.status()), 0);
    const long long count = closing_count(run.output());
    EXPECT_GE(count, 200) << tail(run.output());
    EXPECT_LT(count, static_cast<long long>(total)) << "ESC after fg was not seen";
    expect_same_modes(before, run.modes());
}

TEST(Keyboard, CtrlZWhereNothingCanStopTheRunKeepsTheKeyboardPolled) {
    // The binary leads its own process group with no shell of its session
    // around it: the system drops the stop, and no SIGCONT comes.
    TempDir dir;
    const size_t total = 2000000;
    dir.write("long.txt", x_lines(total));
    TerminalRun run(dir.path(), {"x", "long.txt"});
    run.go();
    ASSERT_TRUE(run.read_until(at_least_reports(50))) << tail(run.output());
    run.type("\x1a");
    const size_t seen = reports(run.output());
    ASSERT_TRUE(run.read_until(at_least_reports(seen + 1000))) << tail(run.output());
    run.type("\x1b");
    ASSERT_TRUE(run.finish()) << "the run did not end after ESC";
    ASSERT_TRUE(WIFEXITED(run.status())) << run.status();
    EXPECT_LT(closing_count(run.output()), static_cast<long long>(total))
        << "ESC after Ctrl-Z was not seen";
}

TEST(Keyboard, ABurstOfKeysIsReadKeyByKey) {
    TempDir dir;
    const size_t total = 200000;
    dir.write("long.txt", x_lines(total));
    struct Case {
        const char* what;
        std::string keys;
        bool ends; // whether an ESC among them ends the run
    } cases[] = {
        // Arrow keys arrive at any point of a read: none may look like ESC.
        {"arrow keys",
         [] {
             std::string keys;
             for (int i = 0; i < 150; ++i)
                 keys += i % 2 ? "\x1b[A" : "\x1bOB";
             return keys;
         }(),
         false},
        {"letters then ESC", std::string(100, 'q') + "\x1b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalRun run(dir.path(), {"x", "long.txt"});
        const termios before = run.modes();
        run.go();
        ASSERT_TRUE(run.read_until(at_least_reports(50))) << tail(run.output());
        run.type(c.keys);
        ASSERT_TRUE(run.finish()) << "the run did not end";
        ASSERT_TRUE(WIFEXITED(run.status())) << run.status();
        const long long count = closing_count(run.output());
        if (c.ends) {
            // One key a poll: the ESC is seen after the letters, 100 polls on.
            EXPECT_GE(count, 101 * 200) << tail(run.output());
            EXPECT_LT(count, static_cast<long long>(total));
        } else {
            EXPECT_EQ(count, static_cast<long long>(total)) << tail(run.output());
        }
        expect_same_modes(before, run.modes());
    }
}

TEST(Keyboard, StandardErrorToAClosedPipeEndsBySigpipeAndRestoresTheModes) {
    TempDir dir;
    dir.write("a.txt", "x\n");
    TerminalSetup setup;
    setup.error_to_closed_pipe = true;
    TerminalRun run(dir.path(), {"x", "a.txt"}, setup);
    const termios before = run.modes();
    run.go();
    ASSERT_TRUE(run.finish()) << "the run did not end";
    ASSERT_TRUE(WIFSIGNALED(run.status())) << run.status();
    EXPECT_EQ(WTERMSIG(run.status()), SIGPIPE);
    expect_same_modes(before, run.modes());
}

TEST(Keyboard, WithStandardErrorToAPipeEveryReportIsWrittenAtEscAndAtCtrlC) {
    // Nobody watches standard error: the reports are gathered, and both ends
    // write every one made, ESC with the closing line after them.
    TempDir dir;
    const size_t total = 2000000;
    dir.write("long.txt", x_lines(total));
    const auto pipe_reports = [](const std::string& err) {
        size_t count = 0;
        for (size_t at = err.find(":x\n"); at != std::string::npos; at = err.find(":x\n", at + 1))
            ++count;
        return count;
    };
    for (const bool esc : {true, false}) {
        SCOPED_TRACE(esc ? "ESC" : "Ctrl-C");
        TerminalSetup setup;
        setup.error_to_pipe = true;
        TerminalRun run(dir.path(), {"x", "long.txt"}, setup);
        const termios before = run.modes();
        run.go();
        ASSERT_TRUE(
            run.read_error_until([&](const std::string& err) { return pipe_reports(err) >= 200; }));
        run.type(esc ? "\x1b" : "\x03");
        ASSERT_TRUE(run.finish()) << "the run did not end";
        const std::string& err = run.error_output();
        const size_t reports_written = pipe_reports(err);
        EXPECT_LT(reports_written, total);
        if (esc) {
            ASSERT_TRUE(WIFEXITED(run.status())) << run.status();
            const std::string closing =
                std::string(12, '\b') + std::to_string(reports_written) + " matches, ";
            const size_t last = err.rfind('\n', err.size() - 2);
            ASSERT_NE(last, std::string::npos);
            EXPECT_EQ(err.compare(last + 1, closing.size(), closing), 0)
                << "the closing line does not count every report written: "
                << visible(err.substr(last + 1));
        } else {
            ASSERT_TRUE(WIFSIGNALED(run.status())) << run.status();
            EXPECT_EQ(WTERMSIG(run.status()), SIGINT);
            EXPECT_EQ(err.find("kO/s"), std::string::npos);
            ASSERT_GE(err.size(), 3u);
            EXPECT_EQ(err.substr(err.size() - 3), ":x\n") << "a cut line at the end";
        }
        expect_same_modes(before, run.modes());
    }
}
