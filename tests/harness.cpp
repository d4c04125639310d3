#include "tests/harness.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvar-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void TempDir::write(const std::string& relative, const std::string& content) const {
    fs::path target = fs::path(path_) / relative;
    fs::create_directories(target.parent_path());
    std::ofstream file(target, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void TempDir::make_dir(const std::string& relative) const {
    fs::create_directories(fs::path(path_) / relative);
}

ExecVectors::ExecVectors(const std::vector<std::string>& args) : args_(args) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            environment_.push_back(std::string(name) + "=" + value);
    argv_.push_back(const_cast<char*>(TOLVAR_BINARY));
    for (std::string& a : args_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string& e : environment_)
        envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

RunResult run_tolvar(const std::string& cwd, const std::vector<std::string>& args,
                     const std::string& input) {
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0 || ::pipe(in_pipe) != 0)
        throw std::runtime_error("pipe failed");
    ExecVectors exec(args);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
            ::close(fd);
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(TOLVAR_BINARY, exec.argv(), exec.envp());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    // Input is small; write it whole, then close so the binary sees its end.
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::write(in_pipe[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(in_pipe[1]);

    RunResult result;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string strip_speed(const std::string& err) {
    // The closing line ends in ", X.Y kO/s\n"; X.Y depends on the clock.
    size_t end = err.rfind(" kO/s\n");
    if (end == std::string::npos || end + 6 != err.size())
        return err;
    size_t comma = err.rfind(", ", end);
    if (comma == std::string::npos)
        return err;
    return err.substr(0, comma + 2) + "X kO/s\n";
}

std::string visible(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c == '\b')
            shown += "\\b";
        else if (c == '\t')
            shown += "\\t";
        else if (c == '\n')
            shown += "\\n\n";
        else if (c < 32 || c >= 127) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else
            shown += static_cast<char>(c);
    }
    return shown;
}
