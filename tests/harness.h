// Black-box test support: a fresh temporary directory per test and the built
// binary run in it with a clean environment.
#pragma once

#include <string>
#include <vector>

// Path of the binary under test, set by the build.
#ifndef TOLVAR_BINARY
#error "TOLVAR_BINARY must name the built tolvar"
#endif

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
// argument 0 is the binary itself; of the environment only the sanitizer
// settings pass. Made before a fork, so the child only calls execve.
class ExecVectors {
  public:
    explicit ExecVectors(const std::vector<std::string>& args);
    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

  private:
    std::vector<std::string> args_;
    std::vector<std::string> environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

struct RunResult {
    std::string out; // standard output
    std::string err; // standard error
    int status = -1; // exit status, or 128 + signal number
};

// Runs the binary with `args` (argument 0 excluded) in directory `cwd`, with
// standard input from /dev/null and an empty environment, and waits for it.
RunResult run_tolvar(const std::string& cwd, const std::vector<std::string>& args,
                     const std::string& input = "");

// `err` with the speed figure of its closing line replaced by "X" (as in
// "2 matches, X kO/s\n"): the figure depends on the clock.
std::string strip_speed(const std::string& err);

// Makes control bytes visible, for side-by-side failure messages.
std::string visible(const std::string& text);
