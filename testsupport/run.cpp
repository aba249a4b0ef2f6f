// Subprocess runner for end-to-end tests (POSIX fork/exec): feeds standard
// input, drains standard output and error through poll, waits with a limit,
// then lists the files left in the working folder.
#include "testsupport/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "testsupport/temp_dir.h"

namespace testsupport {

namespace {

// Marks the descriptor as closed with -1, so closing it again does nothing and the poll loop can
// tell which pipes are still open.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

// If a pipe or the fork fails, the result keeps its defaults, with exit code -1 and no signal. A
// failure in the child before the program is loaded shows up as exit code 127 instead.
RunResult run_program(const std::string& path, const std::vector<std::string>& args, const std::string& stdin_text,
                      const std::string& cwd, const std::vector<std::string>& env, int limit_seconds,
                      const std::function<void(int pid)>& started, std::uint64_t address_space_bytes,
                      std::int64_t file_size_bytes, std::uint64_t data_bytes) {
    RunResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0) return result;
    if (pipe(out_pipe) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        return result;
    }
    if (pipe(err_pipe) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    std::vector<std::string> argv_text;
    argv_text.push_back(path);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_text is complete, because adding to it could move the
    // strings they point into.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // putenv keeps the pointer it is given and needs writable text, so the child works on this
    // copy, which lives until execv.
    std::vector<std::string> env_text = env;

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must drop its own copy of the write end of its input. While that stayed open,
        // the program would never see the end of its standard input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        signal(SIGPIPE, SIG_DFL);  // the runner ignores it; the program gets the default
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed a second time.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        for (auto& e : env_text) {
            if (e.find('=') == std::string::npos)
                unsetenv(e.c_str());
            else
                putenv(e.data());
        }
        // Limits are set just before execv and carry over to the program. With soft and hard
        // equal, an unprivileged program cannot raise them again.
        if (address_space_bytes != 0) {
            const rlimit limit{static_cast<rlim_t>(address_space_bytes), static_cast<rlim_t>(address_space_bytes)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        if (data_bytes != 0) {
            const rlimit limit{static_cast<rlim_t>(data_bytes), static_cast<rlim_t>(data_bytes)};
            if (setrlimit(RLIMIT_DATA, &limit) != 0) _exit(127);
        }
        // Unlike the two limits above, 0 is a real limit here and lets no file grow at all; a
        // negative value turns it off.
        if (file_size_bytes >= 0) {
            signal(SIGXFSZ, SIG_DFL);  // as a shell leaves it: the program decides
            const rlimit limit{static_cast<rlim_t>(file_size_bytes), static_cast<rlim_t>(file_size_bytes)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent gives up the child's ends. If it kept the write ends of the output pipes, reading
    // them would never reach the end and the loop below would run to the time limit.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    int fd_in = in_pipe[1], fd_out = out_pipe[0], fd_err = err_pipe[0];
    if (pid < 0) {
        close_fd(fd_in);
        close_fd(fd_out);
        close_fd(fd_err);
        return result;
    }
    // A program that ends without reading all its input makes write fail with EPIPE, rather than
    // ending the test process by signal. The setting applies to the whole process and remains
    // after the call.
    signal(SIGPIPE, SIG_IGN);
    if (started) started(static_cast<int>(pid));
    // Input larger than the pipe holds would block a plain write. If the program were then blocked
    // on a full output pipe, neither side could go on.
    fcntl(fd_in, F_SETFL, O_NONBLOCK);
    std::size_t sent = 0;
    if (stdin_text.empty()) close_fd(fd_in);
    // Taken after the callback returns, so time spent in it does not count against the limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    char buf[4096];
    // Runs until both outputs have reached their end. Unsent input does not keep it going, and its
    // pipe is closed after the loop.
    while (fd_out >= 0 || fd_err >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        pollfd fds[3];
        int n = 0;
        // An index of -1 marks a pipe that is not polled in this round, as closed pipes are left
        // out and the others move up.
        int i_out = -1, i_err = -1, i_in = -1;
        if (fd_out >= 0) {
            fds[n] = {fd_out, POLLIN, 0};
            i_out = n++;
        }
        if (fd_err >= 0) {
            fds[n] = {fd_err, POLLIN, 0};
            i_err = n++;
        }
        if (fd_in >= 0) {
            fds[n] = {fd_in, POLLOUT, 0};
            i_in = n++;
        }
        int r = poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (r < 0 && errno != EINTR) break;
        // A timeout or an interrupted poll goes back to the top, where the time limit is checked
        // again.
        if (r <= 0) continue;
        auto drain = [&](int idx, int& fd, std::string& into) {
            // A hang-up is handled by reading too, since output may still be waiting in the pipe.
            // Only a read of 0 bytes, or an error other than an interruption, closes it.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0)
                into.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                close_fd(fd);
        };
        drain(i_out, fd_out, result.out);
        drain(i_err, fd_err, result.err);
        if (i_in >= 0 && (fds[i_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(fd_in, stdin_text.data() + sent, stdin_text.size() - sent);
            // A write may take only part of the text, so the next round continues from here. A
            // full pipe or an interruption is retried; other errors close the input.
            if (put > 0) sent += static_cast<std::size_t>(put);
            if (put < 0 && errno != EAGAIN && errno != EINTR) close_fd(fd_in);
            // Closing the pipe once everything is sent is what gives the program its end of input.
            if (sent >= stdin_text.size()) close_fd(fd_in);
        }
    }
    close_fd(fd_in);
    close_fd(fd_out);
    close_fd(fd_err);
    int status = 0;
    // The program may close its outputs and keep running: the limit holds here too.
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        // A return of 0 means the program is still running. Any error except an interruption also
        // ends the wait.
        if (done == pid || (done < 0 && errno != EINTR)) break;
        // The flag keeps a program already killed in the loop above from being killed again; the
        // wait then only collects its status.
        if (std::chrono::steady_clock::now() >= deadline && !result.timed_out) {
            kill(pid, SIGKILL);
            result.timed_out = true;
        }
        usleep(2000);
    }
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    // After a timeout kill this is normally SIGKILL, while the exit code stays -1.
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // Listed after the wait, so files the program wrote just before ending are included.
    if (!cwd.empty()) result.files = list_files(cwd);
    return result;
}

bool wait_until_stopped(int pid, int limit_seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
        // The state is the field after the command's closing parenthesis.
        const std::string stat = read_text(stat_path);
        // The command name may itself hold spaces and parentheses, so the last one is searched
        // for. In "42 (a) b) T 1" it is at index 8 and the state at index 10.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) return false;
        const char state = stat[close + 2];
        if (state == 'T') return true;
        // A zombie or dead process can no longer stop, so waiting out the limit would be
        // pointless.
        if (state == 'Z' || state == 'X') return false;
        usleep(2000);
    }
    return false;
}

}  // namespace testsupport

namespace testsupport {

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos) return "";
    std::string dirs(path);
    std::size_t at = 0;
    // The end position itself is allowed so that a trailing colon yields one more, empty piece.
    // "/bin:" gives "/bin" and then the current folder.
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        // An empty piece of PATH stands for the current folder, as in a shell.
        const std::string dir = end > at ? dirs.substr(at, end - at) : std::string(".");
        const std::string file = dir + "/" + name;
        if (::access(file.c_str(), X_OK) == 0) return file;
        at = end + 1;
    }
    return "";
}

bool program_on_path(const std::string& name) { return !find_on_path(name).empty(); }

bool running_in_ci() {
    const char* ci = std::getenv("CI");
    // Only the presence of text counts, so CI=false and CI=0 are also taken as running in CI.
    return ci != nullptr && ci[0] != '\0';
}

}  // namespace testsupport
