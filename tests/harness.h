// Black-box test support: a fresh temporary directory per test and the built
// binary run in it with a clean environment.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Path of the binary under test, set by the build.
#ifndef TOLVAR_BINARY
#error "TOLVAR_BINARY must name the built tolvar"
#endif

// The binary the tests run: TOLVAR_TEST_BINARY when the environment names
// one (valgrind's stage runs a build that links the C library shared, which
// valgrind sees into), else the one this build made.
const std::string& tolvar_binary();

// A temporary directory, removed with everything in it when destroyed.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Writes `content` to the file `relative` below the directory, creating
    // its parent directories.
    void write(const std::string& relative, const std::string& content) const;
    void make_dir(const std::string& relative) const;

  private:
    std::string path_;
};

// The argument and environment vectors the binary is started with:
// argument 0 is the binary itself; the environment is `environment` and,
// of this process's own, only the sanitizer settings. Built for another
// processor (TOLVAR_EMULATOR), it runs under that emulator. When TOLVAR_VALGRIND names the valgrind
// program, the binary runs under its memcheck, which writes its reports to files in the directory
// TOLVAR_VALGRIND_LOG (standard error stays the binary's own) and makes any
// error or leak an exit status of 99, with the suppressions of the file
// `suppressions`. Made before a fork, so the child only calls execve.
class ExecVectors {
  public:
    explicit ExecVectors(const std::vector<std::string>& args,
                         const std::string& binary = tolvar_binary(),
                         const std::vector<std::string>& environment = {},
                         const std::string& suppressions = TOLVAR_VALGRIND_SUPPRESSIONS);
    const char* path() const { return path_.c_str(); }
    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

  private:
    std::string path_;
    std::vector<std::string> args_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// True when the binary runs under valgrind: its memory and speed are then
// valgrind's.
bool under_valgrind();

// Exit status valgrind gives a run with an error or a leak.
constexpr int valgrind_error_status = 99;

enum class StandardInput {
    pipe,   // RunOptions::input, then its end
    null,   // /dev/null
    closed, // no descriptor 0 at all
    file,   // the file RunOptions::input_file
};

enum class StandardError {
    pipe,        // captured into RunResult::err
    full,        // /dev/full: every write fails with ENOSPC
    closed_pipe, // a pipe nobody reads: a write raises SIGPIPE
    file,        // the file RunOptions::error_file, emptied first (2>file)
    file_append, // the file RunOptions::error_file, appended to (2>>file)
};

struct RunOptions {
    std::string input; // standard input, for StandardInput::pipe
    StandardInput standard_input = StandardInput::pipe;
    StandardError standard_error = StandardError::pipe;
    std::string input_file; // a path, for StandardInput::file
    std::string error_file; // a path, for StandardError::file and file_append
    // Entries "NAME=value" of the binary's environment, before the sanitizer
    // settings.
    std::vector<std::string> environment;
    // Bytes the binary may make any file hold (RLIMIT_FSIZE); 0: as the test
    // may. A write past them ends the binary by SIGXFSZ, so that a run that
    // writes without end cannot fill the disk.
    long long file_size_limit = 0;
    // A run still going after this many seconds is killed and marked
    // timed_out: a hang fails its test instead of stopping the suite.
    int time_limit_seconds = 60;
    // As root, run the binary as the user nobody so that file permissions
    // count: a copy of it in a folder open to everyone, since the build may
    // lie in a private one. The directory must then be open to everyone too;
    // a test first asks unprivileged_run_unavailable.
    bool unprivileged = false;
    // Called with standard error so far each time more of it arrives. The
    // binary waits while its output is not read, so what the call does
    // happens while the binary is at most a pipe's worth of output ahead.
    std::function<void(const std::string& err)> watch;
    // A signal sent to the binary once, while it runs: as soon as
    // `signal_when` holds for standard error so far (looked at each time more
    // of it arrives), or, with `signal_inside_write`, while the binary is in
    // the middle of a write. For that, standard error is left unread until
    // the binary waits on the full pipe, then one page of it is read, so that
    // the waiting write puts part of its bytes and waits again. 0: none.
    int signal = 0;
    std::function<bool(const std::string& err)> signal_when;
    bool signal_inside_write = false;
    // Cores the binary may use, the first of those the test may; 0: all.
    int cores = 0;
    // Files the binary may hold open at once; 0: as the test may.
    int open_files = 0;
};

// The cores a run of the binary may use, as it counts them: its workers.
int cores_for_runs();

struct RunResult {
    std::string out;                // standard output
    std::string err;                // standard error
    int status = -1;                // exit status, or 128 + signal number
    bool timed_out = false;         // killed at the time limit
    long peak_rss_kb = 0;           // the binary's peak resident memory, in KiB
    std::string err_when_signalled; // standard error read when RunOptions::signal was sent
};

// Runs the binary with `args` (argument 0 excluded) in directory `cwd`, with
// standard input from /dev/null and an empty environment, and waits for it.
RunResult run_tolvar(const std::string& cwd, const std::vector<std::string>& args,
                     const std::string& input = "");

// The same with every choice of RunOptions.
RunResult run_tolvar(const std::string& cwd, const std::vector<std::string>& args,
                     const RunOptions& options);

// Empty when a run with RunOptions::unprivileged can be made in directory
// `cwd`; otherwise why not, for the test to skip with. As root that needs the
// user nobody to reach the copy of the binary (made once per test program,
// in the temporary folder, removed at exit) and `cwd`; for any other user
// the run is that user's own and always possible.
std::string unprivileged_run_unavailable(const std::string& cwd);

// A thread that writes into a pipe the binary reads: either a new pipe whose
// read end the binary inherits (named /dev/fd/N), or the FIFO at a path,
// opened for writing once a reader has it open.
class PipeWriter {
  public:
    PipeWriter();
    explicit PipeWriter(const std::string& fifo_path);
    ~PipeWriter();
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    // The read end of the new pipe, open in this process and inherited by
    // the binary; -1 for a FIFO.
    int read_fd() const { return read_fd_; }
    // "/dev/fd/N" for the new pipe.
    std::string dev_fd_name() const;

    // Starts writing `content`: its first three bytes one a write, each once
    // the reader has taken the one before, then pieces of 1 to `piece_max`
    // bytes in a seeded order. Then the write end
    // is closed, or with `hold_open` kept open, silent, until finish.
    void start(const std::string& content, size_t piece_max, bool hold_open = false);
    // Ends the writing (a writer still waiting gives up) and waits for the
    // thread. Returns true when all of the content was written.
    bool finish();

  private:
    void write_all(int fd, const std::string& content, size_t piece_max, bool hold_open);

    std::string fifo_path_;
    int read_fd_ = -1;
    int write_fd_ = -1; // of the new pipe, until the thread takes it
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> complete_{false};
};

// `err` with the speed figure of its closing line replaced by "X" (as in
// "2 matches, X kO/s\n"): the figure depends on the clock.
std::string strip_speed(const std::string& err);

// Makes control bytes visible, for side-by-side failure messages.
std::string visible(const std::string& text);
