/*
 * Tests named events, which are shared by name through shared memory, using two handles within one
 * process. The creating handle owns the name: closing an opener leaves it, closing the creator
 * removes it. State set through one handle is seen through the other. The last test goes below the
 * event calls, using the translated POSIX name to inspect or plant the object itself.
 */
#include "platform/named_event.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/shm.h"
#include "platform/thread.h"

namespace {

// These names are visible to the whole system, so the process id keeps test runs at the same time
// from opening each other's events.
std::string UniqueName(const char* base) { return std::string(base) + std::to_string(plat::CurrentProcessId()); }

TEST(NamedEvent, CreatorSetsTheStateOthersOpenItAndTheCreatorRemovesTheName) {
    const std::string name = UniqueName("QvEventTest_LCD");
    plat::NamedEvent* own = plat::NamedEventCreate(name.c_str(), true);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(plat::NamedEventExists(name.c_str()));
    EXPECT_TRUE(plat::NamedEventIsSet(own));
    // A second create opens the same event and leaves its state.
    plat::NamedEvent* other = plat::NamedEventCreate(name.c_str(), false);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(plat::NamedEventIsSet(other));
    plat::NamedEventReset(other);
    EXPECT_FALSE(plat::NamedEventIsSet(own));
    // The reset went through the other handle, so this wait times out only if both handles share
    // one state.
    EXPECT_FALSE(plat::NamedEventWait(own, 20));  // times out
    plat::NamedEventSet(other);
    // A time-out of 0 only looks at the state and does not wait.
    EXPECT_TRUE(plat::NamedEventWait(own, 0));
    EXPECT_TRUE(plat::NamedEventWait(own, 0));  // manual reset: stays set
    plat::NamedEventClose(other);
    EXPECT_TRUE(plat::NamedEventExists(name.c_str()));
    plat::NamedEventClose(own);
    EXPECT_FALSE(plat::NamedEventExists(name.c_str()));
    EXPECT_EQ(plat::NamedEventOpen(name.c_str()), nullptr);
}

TEST(NamedEvent, AWaiterWakesWhenAnotherHandleSetsIt) {
    const std::string name = UniqueName("QvEventWake_LCD");
    plat::NamedEvent* e = plat::NamedEventCreate(name.c_str(), false);
    ASSERT_NE(e, nullptr);
    plat::NamedEvent* peer = plat::NamedEventOpen(name.c_str());
    ASSERT_NE(peer, nullptr);
    // The set may come before or after the wait begins. Either order passes because the event
    // stays set until it is reset.
    std::thread setter([peer] { plat::NamedEventSet(peer); });
    EXPECT_TRUE(plat::NamedEventWait(e, 10000));
    // The thread uses peer, so it must end before that handle is closed.
    setter.join();
    plat::NamedEventClose(peer);
    plat::NamedEventClose(e);
}

// The word is the owner's alone; an object that others may read or write is
// not taken as an event.
TEST(NamedEvent, OwnerOnlyAndRefusesAnOpenObject) {
    const std::string name = UniqueName("QvEventMode_LCD");
    // With an empty umask, the 0600 seen below must come from the create call and not from the
    // caller's mask.
    const mode_t oldMask = umask(0);
    plat::NamedEvent* e = plat::NamedEventCreate(name.c_str(), false);
    umask(oldMask);
    ASSERT_NE(e, nullptr);
    char posix[256];
    plat::SharedMemoryPosixName(name.c_str(), posix, sizeof posix);
    int fd = shm_open(posix, O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    close(fd);
    plat::NamedEventClose(e);

    const std::string open = UniqueName("QvEventWide_LCD");
    plat::SharedMemoryPosixName(open.c_str(), posix, sizeof posix);
    fd = shm_open(posix, O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The object gets a size, so that it is not refused merely for being empty.
    ASSERT_EQ(ftruncate(fd, 4), 0);
    // The mode passed to shm_open is reduced by the umask; fchmod sets the wide bits exactly.
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);
    EXPECT_EQ(plat::NamedEventOpen(open.c_str()), nullptr);
    EXPECT_EQ(plat::NamedEventCreate(open.c_str(), false), nullptr);
    shm_unlink(posix);
}

}  // namespace
