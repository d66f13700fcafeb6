#include "encoder/output/file_overlay.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/fs.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_profile.h"

namespace {

std::string Png(unsigned width, unsigned height, unsigned char alpha) {
    std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4, 90);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = alpha;
    unsigned char* out = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode32(&out, &size, rgba.data(), width, height), 0u);
    std::string s(reinterpret_cast<char*>(out), size);
    std::free(out);
    return s;
}

VideoFormat Frame(uint32_t width, uint32_t height, uint32_t mode = 0, uint32_t sampling = 0) {
    VideoFormat f;
    f.width = width;
    f.height = height;
    f.mode = mode;
    f.sampling = sampling;
    f.bits = 8;
    f.rate = 25000;
    return f;
}

// A module of its own per test, with its drop folder in a scratch folder;
// the worker is not started: the test runs the load steps itself.
struct Rig {
    ScopedProfile profile;
    FileOverlayModule module;
    std::string drop;
    explicit Rig(int autoRemove = 1) {
        drop = profile.Dir().File("overlay");
        plat::MakeDirectory(drop.c_str());
        profile->SetString("OverlayDropFolder", drop.c_str());
        profile->SetInt("OverlayAutoRemove", autoRemove);
        module.ModuleCreate(profile.Section(), nullptr);
    }
    ~Rig() { module.ModuleDestroy(); }
    std::string Put(const std::string& path, unsigned w = 16, unsigned h = 8) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const std::string bytes = Png(w, h, 255);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
    void Load(const std::string& name, int keep = 0) {
        module.SetFile(name.c_str(), keep);
        module.TaskStep();
    }
};

}  // namespace

TEST(FileOverlay, PreparesPerFormatAndDeletesOnlyInTheDropFolder) {
    Rig rig;
    const std::string inside = rig.Put(rig.drop + "/a.png");
    rig.Load(inside);
    EXPECT_FALSE(plat::PathExists(inside.c_str()));  // one-time superimposing
    PreparedOverlay* o = rig.module.Prepare(Frame(64, 48));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->picture.format.width, 64u);
    EXPECT_EQ(o->picture.format.height, 48u);
    EXPECT_EQ(o->picture.format.mode, 0u);
    EXPECT_EQ(o->picture.format.alpha, 1);
    EXPECT_EQ(o->references, 1u);
    EXPECT_EQ(rig.module.Prepare(Frame(64, 48)), o);
    EXPECT_EQ(o->references, 2u);
    rig.module.ReleaseItem(o);
    rig.module.ReleaseItem(o);
    rig.module.ReleaseItem(o);  // not below 0
    EXPECT_EQ(o->references, 0u);

    // Outside the folder, and a link in it to a file outside: both load, both stay.
    const std::string outside = rig.Put(rig.profile.Dir().File("b.png"));
    rig.Load(outside);
    EXPECT_TRUE(plat::PathExists(outside.c_str()));
    const std::string link = rig.drop + "/link.png";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    rig.Load(link);
    EXPECT_TRUE(plat::PathExists(outside.c_str()));
    ASSERT_NE(rig.module.Prepare(Frame(32, 16)), nullptr);

    // The watermark's keep flag: never deleted.
    const std::string kept = rig.Put(rig.drop + "/w.png");
    rig.Load(kept, 1);
    EXPECT_TRUE(plat::PathExists(kept.c_str()));

    // A failed load inside the folder deletes too and leaves no overlay.
    const std::string broken = rig.drop + "/broken.png";
    rig.profile.Dir().Write("overlay/broken.png", "not a png");
    LogCapture log;
    rig.Load(broken);
    EXPECT_FALSE(plat::PathExists(broken.c_str()));
    EXPECT_TRUE(log.Contains("Error loading file " + broken));
    EXPECT_EQ(rig.module.Prepare(Frame(64, 48)), nullptr);
}

TEST(FileOverlay, ASecondFileBeforeTheWorkerReplacesTheFirst) {
    Rig rig;
    const std::string first = rig.Put(rig.drop + "/first.png", 8, 8);
    const std::string second = rig.Put(rig.drop + "/second.png", 24, 8);
    rig.module.SetFile(first.c_str(), 0);
    rig.module.SetFile(second.c_str(), 0);
    EXPECT_FALSE(plat::PathExists(first.c_str()));
    rig.module.TaskStep();
    EXPECT_FALSE(plat::PathExists(second.c_str()));
    ASSERT_NE(rig.module.Prepare(Frame(48, 16)), nullptr);

    // Outside the drop folder the replaced file stays.
    const std::string outside = rig.Put(rig.profile.Dir().File("x.png"));
    rig.module.SetFile(outside.c_str(), 0);
    rig.module.SetFile(second.c_str(), 0);
    EXPECT_TRUE(plat::PathExists(outside.c_str()));

    Rig noRemove(0);
    const std::string a = noRemove.Put(noRemove.drop + "/a.png");
    noRemove.module.SetFile(a.c_str(), 0);
    noRemove.module.SetFile("", 0);
    noRemove.module.TaskStep();
    EXPECT_TRUE(plat::PathExists(a.c_str()));
    EXPECT_FALSE(noRemove.module.Active());
}

TEST(FileOverlay, FourRecordsAndStaleOverlays) {
    Rig rig;
    rig.Load(rig.Put(rig.profile.Dir().File("a.png")));
    PreparedOverlay* held[4];
    for (int i = 0; i < 4; ++i) {
        held[i] = rig.module.Prepare(Frame(32 + 16 * static_cast<uint32_t>(i), 16, i % 2, i % 2 ? 2 : 1));
        ASSERT_NE(held[i], nullptr) << i;
    }
    EXPECT_EQ(rig.module.Prepare(Frame(200, 100)), nullptr);  // all four held
    rig.module.ReleaseItem(held[2]);
    PreparedOverlay* fifth = rig.module.Prepare(Frame(200, 100));
    ASSERT_EQ(fifth, held[2]);  // the free record is rebuilt
    EXPECT_EQ(fifth->picture.format.width, 200u);

    // A new image while frames hold the old overlay: those keep it, the next
    // request prepares from the new image.
    rig.module.ReleaseItem(held[1]);
    rig.Load(rig.Put(rig.profile.Dir().File("b.png"), 4, 4));
    PreparedOverlay* again = rig.module.Prepare(Frame(32, 16, 0, 1));
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, held[0]);
    EXPECT_EQ(held[0]->stale, 1);
    EXPECT_EQ(held[0]->key.width, 32u);
    rig.module.ReleaseItem(held[0]);
    rig.module.ReleaseItem(again);
    EXPECT_NE(rig.module.Prepare(Frame(64, 16)), nullptr);
    EXPECT_EQ(held[0]->stale, 0);  // cleared once its references were back
}
