#include "tests/harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

ExecVectors::ExecVectors(const std::vector<std::string>& args, const std::string& binary,
                         const std::vector<std::string>& environment,
                         const std::string& suppressions)
    : path_(binary), environment_(environment) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            environment_.push_back(std::string(name) + "=" + value);
#ifdef TOLVAR_EMULATOR
    // A binary built for another processor runs under its emulator, whose
    // words the build gives apart by commas.
    for (std::string_view rest = TOLVAR_EMULATOR; !rest.empty();) {
        const size_t comma = std::min(rest.find(','), rest.size());
        args_.emplace_back(rest.substr(0, comma));
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    path_ = args_.front();
#endif
    if (under_valgrind()) {
        const char* log = std::getenv("TOLVAR_VALGRIND_LOG");
        path_ = std::getenv("TOLVAR_VALGRIND");
        args_ = {path_,
                 "--error-exitcode=" + std::to_string(valgrind_error_status),
                 "--leak-check=full",
                 "--errors-for-leak-kinds=all",
                 "--suppressions=" + suppressions,
                 "--track-fds=no",
                 std::string("--log-file=") + (log != nullptr ? log : "/tmp") + "/valgrind-%p.log"};
    }
    args_.push_back(binary);
    args_.insert(args_.end(), args.begin(), args.end());
    for (std::string& a : args_)
        argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (std::string& e : environment_)
        envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

const std::string& tolvar_binary() {
    static const std::string path = [] {
        const char* named = std::getenv("TOLVAR_TEST_BINARY");
        return std::string(named != nullptr && named[0] != '\0' ? named : TOLVAR_BINARY);
    }();
    return path;
}

bool under_valgrind() {
    const char* program = std::getenv("TOLVAR_VALGRIND");
    return program != nullptr && program[0] != '\0';
}

RunResult run_tolvar(const std::string& cwd, const std::vector<std::string>& args,
                     const std::string& input) {
    RunOptions options;
    options.input = input;
    return run_tolvar(cwd, args, options);
}

namespace {

constexpr uid_t nobody = 65534;

// What the system says of a process: its state letter (R running, S asleep
// as in a write that waits, Z ended) and whether a signal waits for it.
struct ProcessState {
    char state = '?';
    bool signal_pending = false;
};

ProcessState process_state(pid_t pid) {
    ProcessState got;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0 && line.size() > 7)
            got.state = line[7];
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            got.signal_pending =
                got.signal_pending || line.find_first_not_of('0', 8) != std::string::npos;
    }
    return got;
}

// In a child: drops every privilege to those of the user nobody.
bool become_nobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
}

// True when the user nobody may `mode` (as access takes it) the path:
// asked of the system itself, so that every folder above it counts.
bool nobody_may(const std::string& path, int mode) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(become_nobody() && ::access(path.c_str(), mode) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr fs::perms open_to_all = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;
constexpr fs::perms readable_by_all =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// The binary copied, once, to a folder of its own below the temporary
// folder, open to everyone, with valgrind's suppressions beside it: valgrind
// runs as the binary's user and must read them. `binary` is empty and
// `why_not` says why when the user nobody cannot run it from there.
struct ReachableBinary {
    std::string folder;
    std::string binary;
    std::string suppressions;
    std::string why_not;

    ReachableBinary() {
        std::string pattern = (fs::temp_directory_path() / "tolvar-binary-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            why_not = "no folder could be made below " + fs::temp_directory_path().string();
            return;
        }
        folder = pattern;
        const std::string copy = folder + "/tolvar";
        const std::string supp_copy = folder + "/valgrind.supp";
        std::error_code error;
        fs::copy_file(tolvar_binary(), copy, error);
        if (!error)
            fs::copy_file(TOLVAR_VALGRIND_SUPPRESSIONS, supp_copy, error);
        if (!error)
            fs::permissions(folder, open_to_all, error);
        if (!error)
            fs::permissions(copy, open_to_all, error);
        if (!error)
            fs::permissions(supp_copy, readable_by_all, error);
        if (error) {
            why_not = "the binary could not be copied to " + folder + ": " + error.message();
            return;
        }
        if (!nobody_may(copy, X_OK)) {
            why_not =
                "the user nobody cannot reach " + copy +
                ": a folder above it is closed to others; a TMPDIR open to everyone avoids it";
            return;
        }
        binary = copy;
        suppressions = supp_copy;
    }
    ~ReachableBinary() {
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
    ReachableBinary(const ReachableBinary&) = delete;
    ReachableBinary& operator=(const ReachableBinary&) = delete;
};

const ReachableBinary& reachable_binary() {
    static const ReachableBinary copy;
    return copy;
}

// With TOLVAR_TEST_CORES=N in its environment, the test program and every
// binary it runs may use only the first N of the cores it was given: the
// suites run once on one core and once on all.
// Keeps the first `count` cores of those this process may use.
bool keep_first_cores(int count) {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return false;
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < count; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &first);
            ++kept;
        }
    return ::sched_setaffinity(0, sizeof first, &first) == 0;
}

const bool cores_limited = [] {
    const char* wanted = std::getenv("TOLVAR_TEST_CORES");
    return wanted != nullptr && std::atoi(wanted) > 0 && keep_first_cores(std::atoi(wanted));
}();

bool drops_privileges(const RunOptions& options) {
    return options.unprivileged && ::geteuid() == 0;
}

// In the child, before execve: only calls that are safe after a fork.
void set_up_child(const RunOptions& options, int in_read, int out_write, int err_write) {
    switch (options.standard_input) {
    case StandardInput::pipe:
        ::dup2(in_read, 0);
        break;
    case StandardInput::null: {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::close(null);
        break;
    }
    case StandardInput::closed:
        ::close(0);
        break;
    case StandardInput::file: {
        const int file = ::open(options.input_file.c_str(), O_RDONLY);
        if (file < 0)
            ::_exit(124);
        ::dup2(file, 0);
        ::close(file);
        break;
    }
    }
    ::dup2(out_write, 1);
    if (options.standard_error == StandardError::full) {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, 2);
        ::close(full);
    } else if (options.standard_error == StandardError::file ||
               options.standard_error == StandardError::file_append) {
        const int flags = options.standard_error == StandardError::file ? O_TRUNC : O_APPEND;
        const int file = ::open(options.error_file.c_str(), O_WRONLY | O_CREAT | flags, 0644);
        if (file < 0)
            ::_exit(124);
        ::dup2(file, 2);
        ::close(file);
    } else {
        ::dup2(err_write, 2);
    }
    if (options.file_size_limit > 0) {
        const rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                              static_cast<rlim_t>(options.file_size_limit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.cores > 0)
        keep_first_cores(options.cores);
    if (options.open_files > 0) {
        const rlimit limit = {static_cast<rlim_t>(options.open_files),
                              static_cast<rlim_t>(options.open_files)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (drops_privileges(options) && !become_nobody())
        ::_exit(125);
}

} // namespace

int cores_for_runs() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, std::min(CPU_COUNT(&set), 64));
}

std::string unprivileged_run_unavailable(const std::string& cwd) {
    if (::geteuid() != 0)
        return "";
    const ReachableBinary& copy = reachable_binary();
    if (copy.binary.empty())
        return copy.why_not;
    if (!nobody_may(cwd, R_OK | X_OK))
        return "the user nobody cannot reach " + cwd + ": a folder above it is closed to others";
    return "";
}

RunResult run_tolvar(const std::string& cwd, const std::vector<std::string>& args,
                     const RunOptions& options) {
    if (drops_privileges(options) && reachable_binary().binary.empty())
        throw std::runtime_error("no run as nobody: " + reachable_binary().why_not);
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0 || ::pipe(in_pipe) != 0)
        throw std::runtime_error("pipe failed");
    if (options.standard_error != StandardError::pipe) {
        // No reader from the start, so that the very first write fails; or
        // standard error goes elsewhere and the pipe is not the binary's.
        ::close(err_pipe[0]);
        err_pipe[0] = -1;
    }
    ExecVectors exec(args, drops_privileges(options) ? reachable_binary().binary : tolvar_binary(),
                     options.environment,
                     drops_privileges(options) ? reachable_binary().suppressions
                                               : TOLVAR_VALGRIND_SUPPRESSIONS);
    pid_t pid = ::fork();
    if (pid == 0) {
        set_up_child(options, in_pipe[0], out_pipe[1], err_pipe[1]);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
            if (fd > 2)
                ::close(fd);
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execve(exec.path(), exec.argv(), exec.envp());
        ::_exit(127);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.time_limit_seconds);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(in_pipe[0]);
    // Input is small; write it whole, then close so the binary sees its end.
    // Only into a pipe the binary has, and with SIGPIPE held back: a binary
    // that never reads its input may be gone before the write, which then
    // fails, as it must not fail the test.
    sigset_t pipe_signal, saved;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &saved);
    size_t written = options.standard_input == StandardInput::pipe ? 0 : options.input.size();
    while (written < options.input.size()) {
        ssize_t n =
            ::write(in_pipe[1], options.input.data() + written, options.input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(in_pipe[1]);
    const timespec no_wait = {0, 0};
    while (::sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);

    RunResult result;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = err_pipe[0] >= 0 ? 2 : 1;
    bool signal_sent = options.signal == 0;
    const auto send_signal = [&] {
        result.err_when_signalled = result.err;
        ::kill(pid, options.signal);
        signal_sent = true;
    };
    // After the signal, standard error is read only once the binary has taken
    // it, ended or waits again: a write the reader drains at once could
    // otherwise finish before the system ends the binary.
    const auto await_signal_taken = [&] {
        for (;;) {
            const ProcessState now = process_state(pid);
            if (now.state == 'Z' || now.state == '?' || (now.state == 'S' && !now.signal_pending))
                return;
            if (std::chrono::steady_clock::now() > deadline)
                return;
            ::usleep(1000);
        }
    };
    // Left unread until the binary waits inside a write: polled from then on.
    const bool hold_err = !signal_sent && options.signal_inside_write && err_pipe[0] >= 0;
    const int err_fd = err_pipe[0];
    if (hold_err)
        fds[1].fd = -1;
    int steady_looks = 0; // looks in a row that found the binary asleep and the pipe as before
    int last_queued = -1;
    bool page_taken = false;
    char buffer[65536];
    while (open_count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        if (hold_err && !signal_sent) {
            int queued = 0;
            ::ioctl(err_fd, FIONREAD, &queued);
            steady_looks = queued > 0 && queued == last_queued && process_state(pid).state == 'S'
                               ? steady_looks + 1
                               : 0;
            last_queued = queued;
            if (steady_looks == 3 && !page_taken) {
                // A page read lets the waiting write put part of its bytes.
                const ssize_t n = ::read(err_fd, buffer, 4096);
                if (n > 0)
                    result.err.append(buffer, static_cast<size_t>(n));
                page_taken = true;
                steady_looks = 0;
                last_queued = -1;
            } else if (steady_looks == 3) {
                send_signal();
                await_signal_taken();
                fds[1].fd = err_fd;
            }
        }
        const int wait_ms = hold_err && !signal_sent ? 10 : 1000;
        const int ready =
            ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), wait_ms)));
        if (ready < 0) {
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
                if (i == 1 && options.watch)
                    options.watch(result.err);
                if (i == 1 && !signal_sent && options.signal_when &&
                    options.signal_when(result.err))
                    send_signal();
            }
        }
    }
    if (hold_err && !signal_sent)
        fds[1].fd = err_fd; // never polled: closed below all the same
    for (const pollfd& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    // The output may be closed before the end: wait for it up to the limit.
    int status = 0;
    struct rusage usage {};
    for (;;) {
        const pid_t got = ::wait4(pid, &status, result.timed_out ? 0 : WNOHANG, &usage);
        if (got == pid || (got < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            continue;
        }
        ::usleep(10000);
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peak_rss_kb = usage.ru_maxrss;
    return result;
}

PipeWriter::PipeWriter() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // Only the read end passes to the binary: with the write end it would
    // never see the pipe's end.
    ::fcntl(fds[0], F_SETFD, 0);
    read_fd_ = fds[0];
    write_fd_ = fds[1];
}

PipeWriter::PipeWriter(const std::string& fifo_path) : fifo_path_(fifo_path) {}

PipeWriter::~PipeWriter() {
    finish();
    if (read_fd_ >= 0)
        ::close(read_fd_);
    if (write_fd_ >= 0)
        ::close(write_fd_);
}

std::string PipeWriter::dev_fd_name() const {
    return "/dev/fd/" + std::to_string(read_fd_);
}

void PipeWriter::start(const std::string& content, size_t piece_max, bool hold_open) {
    thread_ = std::thread([this, content, piece_max, hold_open] {
        // A reader that went away makes a write fail with EPIPE; the signal
        // stays with this thread, blocked, and goes with it.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        int fd = write_fd_;
        write_fd_ = -1;
        if (fd < 0) {
            // A FIFO opens for writing without waiting only once a reader has it.
            while (!stop_ &&
                   (fd = ::open(fifo_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
                   errno == ENXIO)
                ::usleep(1000);
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, 0);
        }
        write_all(fd, content, piece_max, hold_open);
        ::close(fd);
    });
}

void PipeWriter::write_all(int fd, const std::string& content, size_t piece_max, bool hold_open) {
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> piece(1, std::max<size_t>(piece_max, 1));
    size_t done = 0;
    while (done < content.size() && !stop_) {
        const size_t size = std::min(content.size() - done, done < 3 ? 1 : piece(random));
        const ssize_t put = ::write(fd, content.data() + done, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;
        done += static_cast<size_t>(put);
        // The first bytes reach the reader in reads of their own: each waits
        // in the pipe until the reader has taken it.
        int waiting = 0;
        while (done <= 3 && !stop_ && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0)
            ::usleep(200);
    }
    complete_ = done == content.size();
    while (hold_open && !stop_)
        ::usleep(1000);
}

bool PipeWriter::finish() {
    if (thread_.joinable()) {
        // A writer blocked in a full pipe is freed by the reader's end: the
        // binary's, or this process's read end, closed here.
        stop_ = true;
        if (read_fd_ >= 0) {
            ::close(read_fd_);
            read_fd_ = -1;
        }
        thread_.join();
    }
    return complete_;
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
