#include "encoder/core/profile.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

const char kSection[] = "KV_HD_ENCODER";

std::string Binary() {
    std::string b;
    for (int i = 0; i < 600; ++i) b += static_cast<char>((i * 37 + 11) & 0xFF);
    return b;
}

std::string SettingsText(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root>\r\n" + body + "</root>\r\n";
}

// One byte more than the reader loads; sparse, so it costs no disk.
bool WriteTooLargeFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fseek(f, kXmlMaxFileBytes, SEEK_SET) == 0 && std::fputc('x', f) == 'x';
    return std::fclose(f) == 0 && ok;
}

// A profile over settings.xml in a fresh folder.
class ProfileTest : public ::testing::Test {
protected:
    std::string Path() const { return dir.File("settings.xml"); }
    XmlProfile* Open() {
        profile = std::make_unique<XmlProfile>(Path().c_str(), kSection, true);
        profile->Open(true);
        section = std::make_unique<ProfileSection>(profile.get(), nullptr, nullptr);
        return profile.get();
    }
    void TearDown() override {
        section.reset();
        profile.reset();
    }
    TempDir dir;
    std::unique_ptr<XmlProfile> profile;
    std::unique_ptr<ProfileSection> section;
};

TEST_F(ProfileTest, FirstWriteStoresTheExactFile) {
    Open();
    section->SetInt("TargetBitrate", 3000);
    std::string text = SettingsText(" <KV_HD_ENCODER TargetBitrate=\"3000\"/>\r\n");
    EXPECT_EQ(dir.Read("settings.xml"), text + std::string(2048, '\0'));
    EXPECT_EQ(section->GetInt("TargetBitrate", 0), 3000);

    // Another program's view: the same value by path.
    char out[16];
    EXPECT_EQ(XmlGetString(kSection, "TargetBitrate", "", out, sizeof out, Path().c_str(), nullptr), 4);
}

TEST_F(ProfileTest, NumbersAndDefaults) {
    Open();
    struct Case {
        const char* stored;
        int expected;
    } cases[] = {{"0x10", 16}, {"010", 8}, {"12abc", -5}, {"", -5}, {"-42", -42}, {" 7", 7},
                 // Numbers that do not fit 32 bits read as the default, as a
                 // word does, never as some other number.
                 {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", -5},
                 {"4294967299", -5}, {"99999999999", -5}, {"0xFFFFFFFF", -5}, {"-2147483649", -5}};
    for (const auto& c : cases) {
        section->SetString("V", c.stored);
        EXPECT_EQ(section->GetInt("V", -5), c.expected) << c.stored;
    }
    // Cut to 31 characters before parsing: the trailing letter goes, and
    // the 31 digits left do not fit, so the default holds.
    section->SetString("Long", ("1" + std::string(31, '0') + "x").c_str());
    EXPECT_EQ(section->GetInt("Long", 3), 3);
    section->SetString("Long", (std::string(29, '0') + "12x").c_str());
    EXPECT_EQ(section->GetInt("Long", 3), 10);  // octal 12, the letter cut off
    section->SetString("D", "2.5");
    EXPECT_DOUBLE_EQ(section->GetDouble("D", 1.0), 2.5);
    section->SetString("D", "2.5x");
    EXPECT_DOUBLE_EQ(section->GetDouble("D", 1.0), 1.0);
    EXPECT_DOUBLE_EQ(section->GetDouble("Absent", 1.25), 1.25);

    char out[4];
    EXPECT_STREQ(section->GetString("Absent", out, "dflt", sizeof out), "dfl");
    EXPECT_FALSE(section->HasKey("Absent"));
    EXPECT_TRUE(section->HasKey("D"));
    section->SetString("D", nullptr);
    EXPECT_FALSE(section->HasKey("D"));
}

TEST_F(ProfileTest, KeysAreCleanedAndCut) {
    Open();
    LogCapture log;
    section->SetInt("Bad Key", 1);
    int first = log.Find("Forbidden symbol in XML key name - ' ' key name Bad Key");
    EXPECT_GE(first, 0);
    EXPECT_EQ(log.Find("Forbidden", first + 1), -1);  // one line for the key
    EXPECT_EQ(section->GetInt("Bad_Key", 0), 1);
    EXPECT_EQ(section->GetInt("Bad Key", 0), 0);  // reads do not clean keys
    section->SetInt("a/b<c", 2);
    EXPECT_TRUE(log.Contains("- '/' key name a/b<c"));
    EXPECT_EQ(section->GetInt("a_b_c", 0), 2);
    // Bytes that are not printable ASCII leave no name XML refuses.
    section->SetInt("c\x01\xC3\xA9", 5);
    EXPECT_EQ(section->GetInt("c___", 0), 5);
    section->SetInt("ok-key.x:y_z", 3);
    EXPECT_EQ(section->GetInt("ok-key.x:y_z", 0), 3);

    std::string key70(70, 'k');
    section->SetInt(key70.c_str(), 4);
    EXPECT_EQ(section->GetInt(key70.c_str(), 0), 0);
    EXPECT_EQ(section->GetInt(key70.substr(0, 63).c_str(), 0), 4);

    // A prefix section reads and writes its own keys.
    ProfileSection prefixed(profile.get(), nullptr, "Pre");
    prefixed.SetInt("X", 5);
    EXPECT_EQ(section->GetInt("PreX", 0), 5);
}

TEST_F(ProfileTest, CorruptFileIsRestoredFromTheBackup) {
    dir.Write("settings.xml", SettingsText(" <KV_HD_ENCODER A=\"1\"/>\r\n"));
    Open();  // good file: backed up
    EXPECT_EQ(dir.Read("settings.xml.bak").substr(0, 20), SettingsText("").substr(0, 20));
    profile.reset();
    section.reset();

    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut in the middle", SettingsText(" <KV_HD_ENCODER A=\"1\"/>\r\n").substr(0, 70)},
        {"binary", Binary()},
        {"too short", "<?xml?><root/>"},
        {"no root", SettingsText("").substr(0, 60) + "garbage"},
    };
    for (const auto& c : cases) {
        dir.Write("settings.xml", c.bytes);
        LogCapture log;
        Open();
        EXPECT_EQ(log.Lines()[static_cast<size_t>(log.Find("Corrupted XML, will rewritten"))][0], '*') << c.what;
        EXPECT_TRUE(log.Contains("Restored from backup")) << c.what;
        EXPECT_EQ(section->GetInt("A", 0), 1) << c.what;
        section.reset();
        profile.reset();
        // The backup still holds the good state.
        EXPECT_NE(dir.Read("settings.xml.bak").find("A=\"1\""), std::string::npos) << c.what;
    }
}

TEST_F(ProfileTest, HugeFileKeepsTheBackup) {
    dir.Write("settings.xml", SettingsText(" <KV_HD_ENCODER A=\"1\"/>\r\n"));
    Open();
    section.reset();
    profile.reset();
    ASSERT_TRUE(WriteTooLargeFile(Path()));
    LogCapture log;
    Open();
    EXPECT_TRUE(log.Contains("File too large"));
    EXPECT_TRUE(log.Contains("Restored from backup"));
    EXPECT_EQ(section->GetInt("A", 0), 1);
    EXPECT_LT(dir.Read("settings.xml").size(), 4096u);
}

TEST_F(ProfileTest, CorruptFileWithoutBackupIsReplacedByTheNextWrite) {
    dir.Write("settings.xml", "<?xml?><root><KV_HD_ENCODER A=\"1\">");
    LogCapture log;
    Open();
    EXPECT_TRUE(log.Contains("Corrupted XML, will rewritten"));
    EXPECT_FALSE(log.Contains("Restored from backup"));
    section->SetInt("B", 2);
    XmlDocument back(Path().c_str(), kXmlLoadFile);
    EXPECT_EQ(back.status, 0u);
    EXPECT_EQ(XmlGetInt(kSection, "B", 0, nullptr, &back), 2);
}

TEST_F(ProfileTest, WriteProtectedFileGivesDefaults) {
    dir.Write("settings.xml", SettingsText(" <KV_HD_ENCODER A=\"1\"/>\r\n"));
    chmod(Path().c_str(), 0444);
    LogCapture log;
    Open();
    EXPECT_TRUE(log.Contains("write protected"));
    EXPECT_FALSE(profile->IsOpen());
    EXPECT_EQ(section->GetInt("A", 9), 9);
    EXPECT_EQ(profile->SetString(kSection, "A", "2"), 0);
    chmod(Path().c_str(), 0644);
}

TEST_F(ProfileTest, DeletedFileIsWrittenAgainFromMemory) {
    Open();
    section->SetInt("A", 1);
    std::remove(Path().c_str());
    section->SetInt("B", 2);
    std::string bytes = dir.Read("settings.xml");
    EXPECT_NE(bytes.find("A=\"1\" B=\"2\""), std::string::npos);
}

// A settings path that is there but is no regular file is refused without
// being opened: no document, as for a write-protected file, and neither the
// path nor the backup is touched. A link to a regular file is one.
TEST_F(ProfileTest, SettingsPathThatIsNoRegularFileIsLeftAlone) {
    const std::string good = SettingsText(" <KV_HD_ENCODER A=\"1\"/>\r\n");
    struct Case {
        const char* what;
        void (*make)(const std::string& path, const std::string& target);
        bool refused;
    } cases[] = {
        {"empty directory", [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0700); }, true},
        {"directory with a file",
         [](const std::string& p, const std::string&) {
             mkdir(p.c_str(), 0700);
             std::fclose(std::fopen((p + "/keep").c_str(), "wb"));
         },
         true},
        {"FIFO", [](const std::string& p, const std::string&) { mkfifo(p.c_str(), 0600); }, true},
        {"link to a device", [](const std::string& p, const std::string&) { symlink("/dev/null", p.c_str()); }, true},
        {"link to a regular file",
         [](const std::string& p, const std::string& target) { symlink(target.c_str(), p.c_str()); }, false},
    };
    for (const auto& c : cases) {
        TempDir d;
        const std::string path = d.File("settings.xml");
        d.Write("target.xml", good);
        d.Write("settings.xml.bak", good);
        c.make(path, d.File("target.xml"));
        LogCapture log;
        {
            XmlProfile p(path.c_str(), kSection, false);
            p.Open(true);
            ProfileSection sec(&p, nullptr, nullptr);
            EXPECT_EQ(p.IsOpen(), !c.refused) << c.what;
            EXPECT_EQ(sec.GetInt("A", 9), c.refused ? 9 : 1) << c.what;
            if (c.refused) {
                EXPECT_EQ(p.SetString(kSection, "A", "2"), 0) << c.what;
            }
        }
        const int at = log.Find("Settings path " + path + " is not a regular file, settings not used");
        if (c.refused) {
            ASSERT_GE(at, 0) << c.what;
            EXPECT_EQ(log.Lines()[static_cast<size_t>(at)][0], '*') << c.what;
            EXPECT_FALSE(log.Contains("Restored from backup")) << c.what;
            struct stat st {};
            EXPECT_EQ(lstat(path.c_str(), &st), 0) << c.what;  // still there, as it was
            EXPECT_FALSE(S_ISREG(st.st_mode)) << c.what;
            EXPECT_EQ(d.Read("settings.xml.bak"), good) << c.what;
        } else {
            EXPECT_EQ(at, -1) << c.what;
        }
    }
}

// The backup is good but cannot be stored over the bad file (here: no
// write may pass the file size limit): it stays open in memory, and the
// good backup is never overwritten with the bad file.
TEST_F(ProfileTest, FailedRestoreKeepsTheBackupOpen) {
    const std::string good = SettingsText(" <KV_HD_ENCODER A=\"1\"/>\r\n");
    dir.Write("settings.xml.bak", good);
    dir.Write("settings.xml", "<?xml?><r><KV_HD_ENCODER A=");  // corrupt, 28 bytes
    LogCapture log;
    {
        rlimit old{}, small{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        small = old;
        small.rlim_cur = 40;
        void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        Open();
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    EXPECT_TRUE(log.Contains("Corrupted XML, will rewritten"));
    EXPECT_FALSE(log.Contains("Restored from backup"));
    const int at = log.Find("Restore from backup FAIL, backup kept open");
    ASSERT_GE(at, 0);
    EXPECT_EQ(log.Lines()[static_cast<size_t>(at)][0], '*');
    EXPECT_EQ(section->GetInt("A", 0), 1);  // the backup's document
    section->SetInt("B", 2);                // now stored over the bad file
    section.reset();
    profile.reset();
    EXPECT_NE(dir.Read("settings.xml.bak").find("A=\"1\" B=\"2\""), std::string::npos);
    Open();
    EXPECT_EQ(section->GetInt("A", 0), 1);
    EXPECT_EQ(section->GetInt("B", 0), 2);
}

// A file that cannot be used and has no usable backup is kept as it was
// under ".bad" before anything replaces it; the next one replaces that copy.
TEST_F(ProfileTest, UnusableFileWithoutBackupIsKeptAsBad) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string backup;  // empty: none
    } cases[] = {
        {"corrupt", "<?xml?><root><KV_HD_ENCODER A=\"1\">", ""},
        {"binary", Binary(), ""},
        {"short", "<?xml?><root/>", ""},
        {"corrupt, corrupt backup", "<?xml?><root><KV_HD_ENCODER A=\"1\">", Binary()},
        {"short, short backup", "<?xml?><root/>", "<?xml?>"},
    };
    for (const auto& c : cases) {
        TempDir d;
        d.Write("settings.xml", c.bytes);
        if (!c.backup.empty()) d.Write("settings.xml.bak", c.backup);
        LogCapture log;
        {
            XmlProfile p(d.File("settings.xml").c_str(), kSection, false);
            p.Open(true);
            ProfileSection sec(&p, nullptr, nullptr);
            EXPECT_EQ(d.Read("settings.xml.bad"), c.bytes) << c.what;
            sec.SetInt("B", 2);  // the next write makes a good file
        }
        EXPECT_TRUE(log.Contains("Unusable settings file kept as " + d.File("settings.xml.bad"))) << c.what;
        EXPECT_EQ(d.Read("settings.xml.bad"), c.bytes) << c.what;
        XmlDocument back(d.File("settings.xml").c_str(), kXmlLoadFile);
        EXPECT_EQ(XmlGetInt(kSection, "B", 0, nullptr, &back), 2) << c.what;
    }

    // One copy: the next unusable file replaces it. Too large counts too.
    dir.Write("settings.xml", "first bad");
    Open();
    profile.reset();
    ASSERT_TRUE(WriteTooLargeFile(Path()));
    std::remove(dir.File("settings.xml.bak").c_str());
    Open();
    struct stat st {};
    ASSERT_EQ(stat(dir.File("settings.xml.bad").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, kXmlMaxFileBytes + 1);
    EXPECT_EQ(section->GetInt("A", 7), 7);
}

// A missing file is a fresh start: no restore, and the empty document is
// backed up, so deleting the file resets the encoder.
TEST_F(ProfileTest, MissingFileStartsEmptyAndBacksThatUp) {
    dir.Write("settings.xml.bak", SettingsText(" <KV_HD_ENCODER A=\"1\" SwMinor=\"0123\"/>\r\n"));
    LogCapture log;
    Open();
    EXPECT_FALSE(log.Contains("Corrupted XML"));
    EXPECT_FALSE(log.Contains("Restored from backup"));
    EXPECT_TRUE(log.Contains("BackUp XmlProfile complete"));
    EXPECT_EQ(section->GetInt("A", 0), 0);
    EXPECT_EQ(dir.Read("settings.xml.bak").find("SwMinor"), std::string::npos);
    EXPECT_FALSE(log.Contains(".bad"));
}

TEST(ProfileGlobalTest, InitOnceAndClose) {
    TempDir dir;
    std::string folder = dir.Path() + "/";
    LogCapture log;
    ProfileSection* s = ProfileInit(folder.c_str(), nullptr, kSection, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(log.Contains("Init profile from file \"" + folder + "settings.xml\" Section \"KV_HD_ENCODER\" (HR1)"));
    s->SetInt("A", 1);
    EXPECT_EQ(ProfileInit(nullptr, "other.xml", nullptr, 0), s);  // the second call changes nothing
    EXPECT_EQ(ProfileGlobal(), s);
    ProfileClose();
    EXPECT_TRUE(log.Contains("exit ProfileClose"));
    EXPECT_NE(dir.Read("settings.xml.bak").find("A=\"1\""), std::string::npos);

    ProfileSection* none = ProfileInit(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(none->GetInt("A", 7), 7);
    none->SetInt("A", 1);  // does nothing
    ProfileClose();
}

}  // namespace
