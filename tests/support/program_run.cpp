/*
 * Runs a program in a scratch folder and collects its exit status, running time, log and settings
 * file. RunProgram blocks until the end, while ProgramProcess starts the child and leaves
 * collecting to Wait. For tests that talk to the program, FreeLoopbackPort picks a port,
 * WriteControlPortProfile puts it in the settings before the start, and AskWhenListening sends a
 * request once the port answers.
 */
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/clock.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tests/support/link_namespace.h"

namespace qvtest {

// The child gets its folder by inheriting the test's own, which is changed for the run and then
// restored. The working directory belongs to the whole process, so nothing else in the test may
// rely on it meanwhile.
ProgramRun RunProgram(const std::string& program, TempDir& dir, std::vector<std::string> args) {
    UseOwnLinkNamespace();
    args.insert(args.begin(), program);
    char old[4096];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.Path().c_str()), 0);
    auto t0 = std::chrono::steady_clock::now();
    plat::ProcessResult r = plat::RunProcess(args, 60000);
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(chdir(old), 0);
    return ProgramRun{r.exitStatus, std::chrono::duration<double>(t1 - t0).count(), dir.Read("x.txt"),
                      dir.Read("settings.xml")};
}

namespace {

// Steady time, so that a change of the wall clock cannot distort the measured run.
double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ProgramProcess::ProgramProcess(const std::string& program, TempDir& dir, std::vector<std::string> args) : dir_(dir) {
    UseOwnLinkNamespace();
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Each program works in its own folder without the test changing its
    // own, so that several can run at once.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.Path().c_str());
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Sanitizer reports go to standard error: kept beside the log.
    const std::string errors = dir.File("stderr.txt");
    posix_spawn_file_actions_addopen(&fa, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // The child changes folder before it executes the program, so a relative program path would be
    // looked up in dir. Errors come back as the return value, and pid counts only when that is 0.
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start " << program;
    pid_ = rc == 0 ? pid : -1;
    started_ = NowSeconds();
}

ProgramProcess::~ProgramProcess() {
    // Not started, or already collected by Wait. The guard matters: kill with -1 would signal
    // every process the test may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    // Collects the killed child so that no zombie stays behind; a signal arriving meanwhile just
    // restarts the wait.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

// The files are read after the child has ended, so they hold its last output. The status is the
// exit code, or 128 plus the signal number (a SIGSEGV, 11, gives 139), or -1 if the program did
// not start.
ProgramRun ProgramProcess::Wait() {
    int status = -1;
    if (pid_ > 0) {
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // The system may reuse a collected pid, so the destructor must not find it here.
        pid_ = -1;
        status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    return ProgramRun{status, NowSeconds() - started_, dir_.Read("x.txt"), dir_.Read("settings.xml")};
}

void WriteControlPortProfile(TempDir& dir, int port) {
    dir.Write("settings.xml", "<?xml version=\"1.0\"?>\n<root><KV_HD_ENCODER PHPENCODER=\"" + std::to_string(port) +
                                  "\" EnableAutoStart=\"0\"/></root>\n");
}

int FreeLoopbackPort() {
    plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
    // Port 0 lets the system choose; the chosen number is read back from the bound socket.
    plat::SocketBind(s, plat::SocketAddress{plat::kLoopbackAddress, 0});
    plat::SocketAddress local;
    plat::SocketLocalAddress(s, local);
    plat::SocketClose(s);
    return local.port;
}

std::string AskWhenListening(int port, const std::string& request) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Each attempt takes a new socket, as one whose connect failed cannot be relied on for
        // another try.
        plat::Socket s = plat::SocketCreate(plat::kSocketTcp);
        if (plat::SocketConnect(s, plat::SocketAddress{plat::kLoopbackAddress, static_cast<uint16_t>(port)}, 1000)) {
            plat::SocketSendAll(s, request.data(), request.size(), 5000);
            std::string got;
            char buffer[4096];
            for (long n; (n = plat::SocketReceive(s, buffer, sizeof buffer, 20000)) > 0;) got.append(buffer, n);
            plat::SocketClose(s);
            return got;
        }
        plat::SocketClose(s);
        plat::SleepMs(20);  // not listening yet: start-up is still running
    }
    ADD_FAILURE() << "the control port never listened";
    return "<none>";
}

void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& t : texts) {
        size_t p = log.find(t, at);
        ASSERT_NE(p, std::string::npos) << "missing or out of order: " << t;
        // Searching goes on behind the match, so a text listed twice must occur twice: in "a b a"
        // the second "a" is found at 4. A failed assertion leaves this function, but the calling
        // test carries on.
        at = p + t.size();
    }
}

}  // namespace qvtest
