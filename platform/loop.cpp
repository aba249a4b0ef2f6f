// The window thread's message loop and the worker thread: sent and posted
// messages, timers, the close path taken by SIGINT, SIGTERM and SIGHUP, keys
// read in raw mode on a terminal, and the worker's pause gate. The loop
// sleeps in poll() on a wake-up pipe, the signal pipe and the keyboard.
#include "platform/address_space.h"
#include "platform/state.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>
#include <system_error>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The signal handler only writes the signal's number into the signal pipe
// (the state record exists long before a handler is installed).
extern "C" void on_close_signal(int sig) {
    int saved = errno;
    int fd = state().signal_fd;
    if (fd >= 0) {
        unsigned char b = static_cast<unsigned char>(sig);
        (void)::write(fd, &b, 1);
    }
    errno = saved;
}

void make_pipe(int fds[2]) {
    if (::pipe(fds) != 0) {
        fds[0] = fds[1] = -1;
        return;
    }
    for (int i = 0; i < 2; ++i) {
        ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    }
}

void wake(PlatformState& s) {
    if (s.wake_pipe[1] >= 0) {
        char b = 0;
        (void)::write(s.wake_pipe[1], &b, 1);
    }
}

void drain(int fd) {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {}
}

void run_close(PlatformState& s) {
    Task handler;
    {
        std::lock_guard<std::mutex> l(s.loop_mutex);
        handler = s.close_handler;
    }
    if (handler)
        handler();
    else
        post_quit(1);
}

bool keys_wanted(PlatformState& s) {
    std::lock_guard<std::mutex> l(s.loop_mutex);
    return static_cast<bool>(s.key_handler) && !s.box_active.load();
}

}  // namespace

void wake_loop() {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    wake(s);
}

void wait_at_gate() {
    PlatformState& s = state();
    std::unique_lock<std::mutex> l(s.gate_mutex);
    s.gate_open.wait(l, [&] { return !s.suspended; });
}

void suspend_worker() {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.gate_mutex);
    s.suspended = true;
}

void resume_worker() {
    PlatformState& s = state();
    {
        std::lock_guard<std::mutex> l(s.gate_mutex);
        s.suspended = false;
    }
    s.gate_open.notify_all();
}

bool on_window_thread() {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    return s.loop_running && s.window_thread == std::this_thread::get_id();
}

bool on_worker_thread() {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    return s.worker_thread == std::this_thread::get_id();
}

void send_message(const Task& task) {
    PlatformState& s = state();
    if (on_worker_thread()) wait_at_gate();
    std::unique_lock<std::mutex> l(s.loop_mutex);
    if (!s.loop_running || s.window_thread == std::this_thread::get_id()) {
        l.unlock();
        if (task) task();
        return;
    }
    bool done = false;
    Message m;
    m.task = task;
    m.sent = true;
    m.done = &done;
    s.queue.push_back(std::move(m));
    wake(s);
    s.loop_done.wait(l, [&] { return done; });
}

void post_message(Task task) {
    PlatformState& s = state();
    if (on_worker_thread()) wait_at_gate();
    std::unique_lock<std::mutex> l(s.loop_mutex);
    if (!s.loop_running) {
        l.unlock();
        if (task) task();
        return;
    }
    Message m;
    m.task = std::move(task);
    s.queue.push_back(std::move(m));
    wake(s);
}

void post_quit(int code) {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    if (!s.loop_running) return;  // no loop to end (it ended already)
    Message m;
    m.quit = true;
    m.quit_code = code;
    s.queue.push_back(std::move(m));
    wake(s);
}

void set_timer(int id, int period_ms, Task tick) {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    if (period_ms < 1) period_ms = 1;
    for (Timer& t : s.timers)
        if (t.id == id) {
            t.period_ms = period_ms;
            t.tick = std::move(tick);
            t.next = Clock::now() + std::chrono::milliseconds(period_ms);
            return;
        }
    s.timers.push_back(Timer{id, period_ms, std::move(tick), Clock::now() + std::chrono::milliseconds(period_ms)});
    wake(s);
}

void kill_timer(int id) {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    std::erase_if(s.timers, [id](const Timer& t) { return t.id == id; });
}

void set_close_handler(Task on_close) {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    s.close_handler = std::move(on_close);
}

void request_close() {
    PlatformState& s = state();
    {
        std::unique_lock<std::mutex> l(s.loop_mutex);
        if (s.loop_running) {
            Message m;
            m.task = [&s] { run_close(s); };
            s.queue.push_back(std::move(m));
            wake(s);
            return;
        }
    }
    run_close(s);
}

void set_key_handler(std::function<void(int key)> on_key) {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    s.key_handler = std::move(on_key);
    wake(s);
}

namespace {

// The calling thread becomes the window thread: messages queue for it and
// the close signals are caught from now on (so a signal that comes before
// the loop runs still takes the close path).
void install_signals_locked(PlatformState& s) {
    if (s.signals_installed) return;
    make_pipe(s.signal_pipe);
    s.signal_fd = s.signal_pipe[1];
    struct sigaction sa {};
    sa.sa_handler = on_close_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &s.old_actions[0]);
    ::sigaction(SIGTERM, &sa, &s.old_actions[1]);
    ::sigaction(SIGHUP, &sa, &s.old_actions[2]);
    s.signals_installed = true;
}

void open_queue_locked(PlatformState& s) {
    if (s.wake_pipe[0] < 0) make_pipe(s.wake_pipe);
    s.window_thread = std::this_thread::get_id();
    s.loop_running = true;
    install_signals_locked(s);
}

void open_queue(PlatformState& s) {
    std::lock_guard<std::mutex> l(s.loop_mutex);
    open_queue_locked(s);
    s.quit = false;
}

// The loop has ended: signals get their old actions back.
void close_queue_signals() {
    PlatformState& s = state();
    if (!s.signals_installed || s.signals_for_process) return;
    ::sigaction(SIGINT, &s.old_actions[0], nullptr);
    ::sigaction(SIGTERM, &s.old_actions[1], nullptr);
    ::sigaction(SIGHUP, &s.old_actions[2], nullptr);
    s.signal_fd = -1;
    ::close(s.signal_pipe[0]);
    ::close(s.signal_pipe[1]);
    s.signal_pipe[0] = s.signal_pipe[1] = -1;
    s.signals_installed = false;
}

}  // namespace

namespace {

// A standard descriptor (0, 1 or 2) that the caller left closed is opened on
// /dev/null. Otherwise the next file the program opens (the wake-up pipe, a
// report) would take its number, and whatever the program writes to standard
// output or error would land in that file. In ascending order, so that each
// open takes the number just found free.
void open_missing_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

}  // namespace

namespace {

// Room a program needs beyond its mapped libraries for the run-time's own
// start-up (the C++ run-time's emergency exception pool, the first heap
// arena). With less, an allocation that fails inside that start-up ends the
// process by std::terminate before a line of its own could be written.
constexpr long long kStartRoomBytes = 1024 * 1024;

// Runs before the libraries are initialised: a process whose address-space
// limit leaves no room to start says so and ends, as a failed allocation
// later would.
void before_the_libraries(int, char**, char**) {
    const long long left = address_space_left();
    if (left >= 0 && left < kStartRoomBytes) exit_without_room_to_start();
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const before_the_libraries_entry)(int, char**, char**) =
    before_the_libraries;

}  // namespace

long long address_space_left() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    const long long used = address_space_used();
    if (used < 0) return -1;
    const long long allowed = static_cast<long long>(limit.rlim_cur);
    return allowed > used ? allowed - used : 0;
}

void exit_without_room_to_start() {
    static const char line[] = "Out of memory or swap space\n";
    (void)!::write(2, line, sizeof line - 1);
    ::_exit(1);
}

void take_process_signals() {
    open_missing_standard_streams();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    // A file-size limit (ulimit -f) makes a write that passes it fail with
    // EFBIG instead of ending the process, so that the write-error path
    // reports it and cleans up.
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    install_signals_locked(s);
    s.signals_for_process = true;
}

bool start_worker(Task worker) {
    PlatformState& s = state();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    // The starting thread is the window thread: messages the worker sends
    // before the loop runs wait in the queue for it.
    open_queue_locked(s);
    try {
        std::thread t([w = std::move(worker)] {
            // The worker's identity is set before it runs anything.
            {
                PlatformState& st = state();
                std::lock_guard<std::mutex> ll(st.loop_mutex);
                st.worker_thread = std::this_thread::get_id();
            }
            if (w) w();
        });
        t.detach();
    } catch (const std::system_error&) {
        return false;  // no room for its stack, or no thread left
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int message_loop() {
    PlatformState& s = state();
    open_queue(s);
    int code = 0;
    for (;;) {
        // Messages first, one at a time, with the queue unlocked while one runs.
        Message m;
        bool have = false;
        {
            std::lock_guard<std::mutex> l(s.loop_mutex);
            if (!s.queue.empty()) {
                m = std::move(s.queue.front());
                s.queue.pop_front();
                have = true;
            }
        }
        if (have) {
            if (m.quit) {
                code = m.quit_code;
                break;
            }
            if (m.task) m.task();
            if (m.sent) {
                std::lock_guard<std::mutex> l(s.loop_mutex);
                *m.done = true;
                s.loop_done.notify_all();
            }
            continue;
        }
        // Timers that are due.
        Clock::time_point now = Clock::now();
        Task due;
        int timeout_ms = 1000;
        {
            std::lock_guard<std::mutex> l(s.loop_mutex);
            for (Timer& t : s.timers) {
                if (!due && t.next <= now) {
                    due = t.tick;
                    t.next = now + std::chrono::milliseconds(t.period_ms);
                }
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.next - now).count();
                if (left < timeout_ms) timeout_ms = static_cast<int>(left < 0 ? 0 : left);
            }
        }
        if (due) {
            due();
            continue;
        }
        // Drawing, at most every 50 ms.
        {
            std::lock_guard<std::recursive_mutex> l(s.display_mutex);
            if (s.dirty) {
                auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - s.last_draw).count();
                if (since >= 50) {
                    draw_terminal_now();
                } else if (50 - since < timeout_ms) {
                    timeout_ms = static_cast<int>(50 - since);
                }
            }
        }
        bool keys = keys_wanted(s);
        if (keys)
            enter_raw_mode();
        else
            leave_raw_mode();
        pollfd fds[3] = {{s.wake_pipe[0], POLLIN, 0}, {s.signal_pipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
        if (keys && s.raw_mode) fds[2].fd = s.input_fd;
        int n = ::poll(fds, 3, timeout_ms);
        if (n <= 0) continue;
        if (fds[0].revents) drain(s.wake_pipe[0]);
        if (fds[1].revents) {
            drain(s.signal_pipe[0]);
            run_close(s);
        }
        if (fds[2].fd >= 0 && (fds[2].revents & POLLIN)) {
            unsigned char buf[16];
            ssize_t got = 0;
            {
                // A box that began meanwhile owns the input: its answer is
                // not taken as keys.
                std::lock_guard<std::mutex> l(s.terminal_mutex);
                if (s.raw_mode && !s.box_active) got = ::read(s.input_fd, buf, sizeof buf);
            }
            std::function<void(int)> handler;
            {
                std::lock_guard<std::mutex> l(s.loop_mutex);
                handler = s.key_handler;
            }
            // A lone Esc is a key; Esc followed at once by more bytes is a
            // terminal's escape sequence (arrows, function keys): ignored.
            if (!(got > 1 && buf[0] == 27))
                for (ssize_t i = 0; i < got && handler; ++i) handler(buf[i]);
        } else if (fds[2].fd >= 0 && (fds[2].revents & (POLLHUP | POLLERR))) {
            set_key_handler(nullptr);
        }
    }

    close_queue_signals();
    if (s.raw_mode) leave_raw_mode();
    draw_terminal_now();
    std::lock_guard<std::mutex> l(s.loop_mutex);
    s.loop_running = false;
    // Messages still queued run inline from now on; a sender waiting for one
    // is released rather than left hanging.
    for (Message& left : s.queue)
        if (left.sent) *left.done = true;
    s.queue.clear();
    s.loop_done.notify_all();
    return code;
}

void set_thread_priority(Priority priority) {
    int nice_value = priority == Priority::BelowNormal ? 5 : priority == Priority::AboveNormal ? -5 : 0;
    // Per-thread nice value on Linux; raising it needs a privilege, so a
    // failure simply leaves the thread where it was.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), nice_value);
}

void trim_working_sets() {
    // Linux gives no process a way to empty another's working set: nothing to do.
}

}  // namespace platform
