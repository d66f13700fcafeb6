/*
 * Checks the order in which the machine identifier is looked for: the cloud instance, the serial
 * of the first physical drive, the SD card file, and last a random identifier kept in the profile.
 * Each test builds only the sources it needs, so an earlier source that is absent lets the next
 * one decide. The fake system folder and the profile are the shared state, and both must be set
 * before the identifier is asked for.
 */
#include "encoder/core/machine_id.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "encoder/core/http_client.h"
#include "platform/fs.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_profile.h"
#include "tests/support/temp_dir.h"

namespace {

// Every case runs against a fake "/sys" and a metadata endpoint on loopback:
// a test never reaches the real cloud address.
class MachineIdTest : public ::testing::Test {
protected:
    // The metadata address leads to a port without a listener by default, so the cloud step fails
    // unless a test names a server of its own.
    void SetUp() override {
        MachineIdSetSysRoot(sys_.Path().c_str());
        NoCloud();
    }
    void TearDown() override { MachineIdSetSysRoot(nullptr); }
    void NoCloud() {
        profile_->SetString("InstanceMetadataURL",
                            ("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort())).c_str());
    }
    // Makes the folders from the top down, as each needs its parent. A null serial writes no file,
    // but it does not remove one from an earlier call either.
    void MakeDisk(const std::string& name, const char* serial) {
        plat::MakeDirectory(sys_.File("block").c_str());
        plat::MakeDirectory(sys_.File("block/" + name).c_str());
        plat::MakeDirectory(sys_.File("block/" + name + "/device").c_str());
        if (serial) sys_.Write("block/" + name + "/device/serial", serial);
    }
    ScopedProfile profile_;
    TempDir sys_;
};

TEST_F(MachineIdTest, CloudIdentifierComesFirst) {
    MakeDisk("sda", "DISK-1\n");
    LoopbackServer server({"HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\ni-0123456789abcdef0"});
    profile_->SetString("InstanceMetadataURL", server.Url("").c_str());
    char id[12];
    // Cloud and disk both return 1, so the number does not tell them apart; the text and the
    // request do.
    EXPECT_EQ(GetMachineId(id, sizeof id), 1);
    EXPECT_STREQ(id, "i-012345678");  // cut to size - 1
    EXPECT_NE(server.Request().find("GET /latest/meta-data/instance-id "), std::string::npos);
}

TEST_F(MachineIdTest, DiskSerialThenSdCard) {
    // "loop0" sorts before "sda", so its serial would be returned if such devices were not
    // skipped.
    MakeDisk("loop0", "LOOP\n");  // not a physical drive
    MakeDisk("sda", "  S3Z9NB0K\n");
    char id[64];
    EXPECT_EQ(GetMachineId(id, sizeof id), 1);
    EXPECT_STREQ(id, "S3Z9NB0K");

    MakeDisk("sda", nullptr);
    // The serial written earlier is still there after the call with null, so it has to be deleted
    // by hand.
    std::remove(sys_.File("block/sda/device/serial").c_str());
    MakeDisk("mmcblk0", nullptr);
    std::remove(sys_.File("block/mmcblk0/device/serial").c_str());
    // The first drive (mmcblk0 by name) reports no serial: the SD card file decides.
    sys_.Write("block/mmcblk0/device/cid", "035344534c3332478\n");
    // Here the result is the length of the text, 17 characters, and for a generated identifier it
    // is 32.
    EXPECT_EQ(GetMachineId(id, sizeof id), 17);
    EXPECT_STREQ(id, "035344534c3332478");
}

TEST_F(MachineIdTest, GeneratedIdentifierIsRandomAndKept) {
    char id[64];
    int n = GetMachineId(id, sizeof id);
    ASSERT_EQ(n, 32);
    for (int i = 0; i < 32; ++i) EXPECT_TRUE(std::isxdigit(id[i]) && !std::isupper(id[i])) << id;
    EXPECT_EQ(profile_.Get("SwMinor"), id);
    char again[64];
    // The second call must find the stored value, otherwise the machine would change its identity
    // at each request.
    EXPECT_EQ(GetMachineId(again, sizeof again), 32);
    EXPECT_STREQ(again, id);

    // A fresh profile gets a different identifier, whatever the clock says.
    profile_->SetString("SwMinor", "");
    char other[64];
    EXPECT_EQ(PersistentMachineId(other, sizeof other), 32);
    EXPECT_STRNE(other, id);

    // A value already in the profile is returned unchanged and not replaced by a new random one.
    profile_->SetString("SwMinor", "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(GetMachineId(id, sizeof id), 32);
    EXPECT_STREQ(id, "0123456789abcdef0123456789abcdef");
}

}  // namespace
