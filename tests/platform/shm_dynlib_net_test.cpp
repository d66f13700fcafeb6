/*
 * Covers four parts of the platform layer against the running system: shared memory, dynamic
 * libraries, socket start-up and the adapter list. The shared memory tests map one object through
 * several handles in the same process and follow its name from creation to removal. They reach
 * under the layer with shm_open and the translated name where an object must belong to somebody
 * else.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dynlib.h"
#include "platform/net.h"
#include "platform/shm.h"
#include "platform/thread.h"

namespace {

// The process id keeps the system-wide names of parallel test runs apart.
std::string UniqueName(const char* base) { return std::string(base) + std::to_string(plat::CurrentProcessId()); }

TEST(SharedMemory, CreatorAndOpenerShareBytesAndCreatorRemovesTheName) {
    const std::string name = UniqueName("Global\\QvShmTest");
    plat::SharedMemory owner, user;
    ASSERT_TRUE(plat::SharedMemoryCreate(owner, name.c_str(), 4096));
    ASSERT_TRUE(plat::SharedMemoryOpen(user, name.c_str(), 4096));
    // Six bytes are copied so that the terminator travels too and the other mapping can be read as
    // a string.
    std::memcpy(owner.base, "hello", 6);
    EXPECT_STREQ(static_cast<const char*>(user.base), "hello");
    plat::SharedMemory tooBig;
    // An opener may not ask for more than the object holds: 8192 bytes of a 4096-byte object are
    // refused.
    EXPECT_FALSE(plat::SharedMemoryOpen(tooBig, name.c_str(), 8192));
    // Closing an opener leaves the name in place; only the creator's close below takes it away.
    plat::SharedMemoryClose(user);
    EXPECT_TRUE(plat::SharedMemoryExists(name.c_str()));
    plat::SharedMemoryClose(owner);
    EXPECT_FALSE(plat::SharedMemoryExists(name.c_str()));
    EXPECT_FALSE(plat::SharedMemoryOpen(user, name.c_str(), 4096));
}

// Creation mode and group: owner only by default, a group's bits and id
// when asked, the same again on an object of ours that is taken over, and
// an object of another owner refused.
TEST(SharedMemory, CreationModeGroupAndOwnerCheck) {
    const std::string name = UniqueName("Global\\QvShmMode");
    plat::SharedMemory a;
    ASSERT_EQ(plat::SharedMemoryCreateWith(a, name.c_str(), 4096, 0600, -1), plat::kShmOk);
    unsigned mode = 0;
    int user = -1, group = -1;
    ASSERT_TRUE(plat::SharedMemoryAccessOf(a, &mode, &user, &group));
    EXPECT_EQ(mode, 0600u);
    EXPECT_EQ(user, static_cast<int>(geteuid()));
    const int other = static_cast<int>(getegid()) == 0 ? 1 : 0;  // any group id but ours
    plat::SharedMemory b;
    // The name still exists through the first handle, so this create takes the object over and
    // must bring mode, group and size to the new values, growing it from 4096 to 8192 bytes.
    ASSERT_EQ(plat::SharedMemoryCreateWith(b, name.c_str(), 8192, 0660, other), plat::kShmOk);
    ASSERT_TRUE(plat::SharedMemoryAccessOf(b, &mode, &user, &group));
    EXPECT_EQ(mode, 0660u);
    EXPECT_EQ(group, other);
    EXPECT_EQ(b.size, 8192u);
    plat::SharedMemoryClose(b, true);
    plat::SharedMemoryClose(a);
    EXPECT_FALSE(plat::SharedMemoryExists(name.c_str()));

    // Another owner's object under the name (root can give it away).
    if (geteuid() == 0) {
        char posix[256];
        plat::SharedMemoryPosixName(name.c_str(), posix, sizeof posix);
        const int fd = shm_open(posix, O_RDWR | O_CREAT, 0666);
        ASSERT_GE(fd, 0);
        // The object now belongs to user 65534. Root could still open it, so the refusal below has
        // to come from a comparison of owners and not from the permission bits.
        ASSERT_EQ(fchown(fd, 65534, 65534), 0);
        plat::SharedMemory c;
        EXPECT_EQ(plat::SharedMemoryCreateWith(c, name.c_str(), 4096, 0600, -1), plat::kShmCreateFailed);
        EXPECT_EQ(c.error, EACCES);
        close(fd);
        // The refused create did not make this object its own, so the test removes the name
        // itself.
        shm_unlink(posix);
    }
    // Starting from -1 shows that the look-up writes the id, since root's group id is 0.
    int root = -1;
    EXPECT_TRUE(plat::GroupIdByName("root", &root));
    EXPECT_EQ(root, 0);
    EXPECT_FALSE(plat::GroupIdByName("no-such-group-qv", &root));
}

TEST(DynamicLibrary, LoadsBindsAndReportsMissingPieces) {
    plat::Library lib = plat::LibraryLoad("libm.so.6");
    ASSERT_NE(lib, nullptr);
    // The symbol comes back without a type; the cast must match the C signature of cos, as nothing
    // checks it.
    auto cosine = reinterpret_cast<double (*)(double)>(plat::LibrarySymbol(lib, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(plat::LibrarySymbol(lib, "no_such_entry_point"), nullptr);
    plat::LibraryFree(lib);
    EXPECT_EQ(plat::LibraryLoad("libQvNoSuchLibrary.so"), nullptr);
    EXPECT_STRNE(plat::LibraryError(), "");
}

TEST(Sockets, StartupTurnsABrokenPipeIntoAnError) {
    // By default, writing to a socket whose peer has closed raises SIGPIPE, which would end the
    // whole test program. The plain write below carries no flag against it, so only the start-up
    // can prevent the signal.
    ASSERT_TRUE(plat::SocketStartup());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    plat::SocketClose(plat::Socket{sv[1]});
    errno = 0;
    EXPECT_LT(write(sv[0], "x", 1), 0);
    EXPECT_EQ(errno, EPIPE);
    plat::SocketClose(plat::Socket{sv[0]});
    plat::SocketCleanup();
}

TEST(Adapters, LoopbackIsListedWithItsAddress) {
    std::vector<plat::NetAdapter> list;
    ASSERT_EQ(plat::ListNetworkAdapters(list), 0);
    auto lo = std::find_if(list.begin(), list.end(), [](const plat::NetAdapter& a) { return a.name == "lo"; });
    ASSERT_NE(lo, list.end());
    EXPECT_EQ(lo->kind, plat::kAdapterLoopback);
    EXPECT_NE(std::find(lo->addresses.begin(), lo->addresses.end(), "127.0.0.1"), lo->addresses.end());
    // Loopback has no gateway, and that is reported as the zero address and not as an empty text.
    EXPECT_EQ(lo->gateway, "0.0.0.0");
}

}  // namespace
