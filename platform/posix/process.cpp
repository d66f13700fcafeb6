/*
 * Starts programs with posix_spawnp in three ways: capturing output under a time limit, detached
 * in a session of its own, or sharing the caller's standard streams until the end. A started child
 * is reaped by the calling thread or by a helper thread, and the two waiting forms turn its status
 * into one number. The rest reports on this process and machine: a locked in-memory table of
 * service states, memory load, the program's folder and the user id.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

extern char** environ;

namespace plat {
namespace {

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by SIGKILL, 9, yields 137, as in a shell.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// true once the child has ended (it is left to be reaped), false at the deadline.
bool WaitForExit(pid_t pid, int64_t deadline) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child as a zombie, so its pid cannot be reused before
        // RunProcess reaps it. info is zeroed because waitid also returns 0 when nothing has
        // ended, and si_pid then stays 0.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        int64_t left = deadline - NowMs();
        if (left <= 0) {
            if (fd >= 0) close(fd);
            return false;
        }
        if (fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        } else {
            usleep(1000);  // no process descriptors on this kernel
        }
    }
    if (fd >= 0) close(fd);
    return true;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, uint32_t timeoutMs, size_t maxOutput) {
    ProcessResult r;
    if (argv.empty() || argv[0].empty()) return r;
    int pipefd[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the child; the copy made by dup2 as
    // descriptor 1 stays open.
    if (pipe2(pipefd, O_CLOEXEC) != 0) return r;

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Without this close the parent itself would hold a write end and read would never report the
    // end of output.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return r;
    }
    r.started = true;

    const int64_t deadline = NowMs() + timeoutMs;
    char buf[4096];
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left <= 0) {
            r.timedOut = true;
            break;
        }
        pollfd p{pipefd[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0) continue;
        if (n == 0) continue;
        ssize_t got = read(pipefd[0], buf, sizeof buf);
        if (got <= 0) break;
        // Output past maxOutput is read and thrown away, so the child does not block on a full
        // pipe. With a limit of 5000 and two reads of 4096, the second adds 904.
        size_t room = maxOutput > r.output.size() ? maxOutput - r.output.size() : 0;
        r.output.append(buf, static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room);
    }
    close(pipefd[0]);
    // A program may close its output and keep running: the time limit holds
    // for its end too.
    if (!r.timedOut && !WaitForExit(pid, deadline)) r.timedOut = true;
    if (r.timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitStatus = DecodeStatus(status);
    // posix_spawnp reports a missing program through the child's exit code 127
    if (r.exitStatus == 127 && r.output.empty()) r.started = false;
    return r;
}

bool StartDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    // glibc's posix_spawn reports a failed exec as its result (the child it
    // made for it is reaped there), so false means nothing runs.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Closes whatever else the child would inherit, so a long-lived program does not hold the
    // caller's files or sockets.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // The child would remain a zombie after its end if nobody waited for it. pid is captured by
    // value because the function may return before the thread finishes.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

// No time limit applies. Descriptors 0 to 2 are inherited, so the program uses the caller's
// terminal or redirections.
int RunWaiting(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return DecodeStatus(status);
}

namespace {
std::mutex gServiceLock;
std::map<std::string, int>& ServiceTable() {
    // Built on first use; callers must hold gServiceLock for as long as they use the reference.
    static std::map<std::string, int> table;
    return table;
}
}  // namespace

int ServiceState(const std::string& name) {
    std::lock_guard<std::mutex> hold(gServiceLock);
    auto it = ServiceTable().find(name);
    return it == ServiceTable().end() ? -1 : it->second;
}
void SetServiceState(const std::string& name, int state) {
    std::lock_guard<std::mutex> hold(gServiceLock);
    ServiceTable()[name] = state;
}
void ClearServiceStates() {
    std::lock_guard<std::mutex> hold(gServiceLock);
    ServiceTable().clear();
}

int MemoryLoadPercent() {
    struct sysinfo info{};
    if (sysinfo(&info) != 0 || info.totalram == 0) return -1;
    const double total = static_cast<double>(info.totalram);
    const double free = static_cast<double>(info.freeram) + static_cast<double>(info.bufferram);
    // freeram does not include the page cache, which therefore counts as used. The unit cancels
    // out in the ratio: 16 total, 3 free and 1 in buffers give 75.
    return static_cast<int>((total - free) * 100.0 / total);
}

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    // readlink adds no terminator, so the length comes from n. "/opt/app/tool" gives "/opt/app"; a
    // program directly in the root gives an empty string.
    std::string p(path, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

uint32_t CurrentUserId() { return static_cast<uint32_t>(geteuid()); }

}  // namespace plat
