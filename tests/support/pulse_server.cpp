/*
 * Starts a PulseAudio daemon as a child process in a temporary folder and waits until its socket
 * takes a connection. The constructor writes the start-up script and the client configuration,
 * points this process's environment at them, spawns the daemon and polls; a failure is printed to
 * stderr and leaves the server not ready. Control and Log work on the address and log file fixed
 * there. The process number is shared by the start-up wait and Stop, and is -1 whenever there is
 * no child left to signal.
 */
#include "tests/support/pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/clock.h"
#include "platform/process.h"

extern char** environ;

namespace qvtest {

namespace {

bool CanConnect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Reaps the child as it reports the exit, so it answers true once for a process. Callers must then
// drop the number, since the system may give it to another process. A child still running yields 0
// from waitpid, hence false.
bool Exited(int pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

PulseServer::PulseServer(const std::vector<Sink>& sinks, const std::vector<std::string>& extraLines) {
    const std::string root = dir_.Path();
    for (const char* sub : {"run", "state", "home", "config"}) mkdir((root + "/" + sub).c_str(), 0700);
    chmod(root.c_str(), 0700);
    const std::string socketPath = root + "/native";
    address_ = "unix:" + socketPath;

    std::ostringstream script;
    // The sinks load first because later lines of the script may name them: set-default-sink does,
    // and so may the extra lines.
    for (const Sink& s : sinks)
        script << "load-module module-null-sink sink_name=" << s.name << " format=" << s.format << " rate=" << s.rate
               << " channels=" << s.channels << "\n";
    script << "load-module module-native-protocol-unix socket=" << socketPath << " auth-anonymous=1\n";
    if (!sinks.empty()) script << "set-default-sink " << sinks.front().name << "\n";
    for (const std::string& line : extraLines) script << line << "\n";
    dir_.Write("start.pa", script.str());
    // The clients of this process: this server, no autospawn, a cookie of
    // their own instead of one in the real home folder.
    dir_.Write("client.conf", "autospawn = no\n");
    // These overwrite the process-wide values, and the destructor unsets them without restoring
    // earlier ones, so only one server at a time should live in a process.
    setenv("PULSE_SERVER", address_.c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", dir_.File("client.conf").c_str(), 1);
    setenv("PULSE_COOKIE", dir_.File("cookie").c_str(), 1);

    if (getuid() == 0) std::fprintf(stderr, "warning: the test's PulseAudio server runs as root\n");
    // This list is the child's whole environment; nothing is inherited from the test's own.
    std::vector<std::string> env = {"HOME=" + root + "/home", "XDG_RUNTIME_DIR=" + root + "/run",
                                    "XDG_CONFIG_HOME=" + root + "/config", "PULSE_RUNTIME_PATH=" + root + "/run",
                                    "PULSE_STATE_PATH=" + root + "/state", "PATH=/usr/bin:/bin"};
    // Without daemonizing, the spawned process stays the server itself, so its number is the one
    // to wait for and signal. The module-loading switch lets pactl load modules later through
    // Control.
    std::vector<std::string> args = {"pulseaudio",     "-n",
                                     "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disallow-module-loading=no",
                                     "-F",             dir_.File("start.pa"),
                                     "--log-target=stderr"};
    // The pointers lead into the strings of args and env, so neither vector may change before the
    // spawn.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    const std::string log = dir_.File("pulse.log");
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The result is the error number itself, not errno. On failure pid_ keeps -1, and Stop then
    // has nothing to do.
    const int rc = posix_spawnp(&pid, "pulseaudio", &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start pulseaudio: %s\n", std::strerror(rc));
        return;
    }
    pid_ = pid;
    // Ready when the socket takes a connection; a server that ended early
    // never will.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (CanConnect(socketPath)) {
            ready_ = true;
            return;
        }
        // The number is dropped because the child is already reaped. After a plain timeout it is
        // kept, so that the destructor still ends the server.
        if (Exited(pid_)) {
            pid_ = -1;
            break;
        }
        plat::SleepMs(10);
    }
    std::fprintf(stderr, "pulseaudio did not come up:\n%s\n", Log().c_str());
}

PulseServer::~PulseServer() {
    Stop();
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_CLIENTCONFIG");
    unsetenv("PULSE_COOKIE");
}

// May be called again at no cost, as pid_ is -1 after the first call. SIGTERM gets ten seconds;
// then SIGKILL and a blocking wait, repeated when a signal interrupts it, so that no zombie stays.
void PulseServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Exited(pid_)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        plat::SleepMs(5);
    }
    pid_ = -1;
    ready_ = false;
}

bool PulseServer::Control(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> argv = {"pactl", "--server=" + address_};
    argv.insert(argv.end(), args.begin(), args.end());
    // The limit is 30 seconds. The output is handed over even when the command failed.
    const plat::ProcessResult r = plat::RunProcess(argv, 30000);
    if (output) *output = r.output;
    return r.started && !r.timedOut && r.exitStatus == 0;
}

std::string PulseServer::Log() const {
    std::ifstream in(dir_.File("pulse.log"));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace qvtest
