// The bundle with an encoder's link source in this process (two picture
// blocks): a frame buffer is handed out for every render, so each bad input
// goes through the pack paths. Every buffer must come back: a buffer left
// unreported would keep its block, and after two of them every frame would
// be identity.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "encoder/capture/varnock_source.h"
#include "platform/fs.h"
#include "tests/support/link_namespace.h"
#include "tests/support/log_capture.h"
#include "tests/support/ofx_host/ofx_host.h"
#include "tests/support/scoped_profile.h"
#include "tests/plugins/openfx/bundle_log.h"

namespace {

struct SourceDeleter {
    void operator()(VarnockSource* s) const { delete static_cast<CaptureTask*>(s); }
};

void Fill(double, float* rgba, int w, int h, int64_t rowFloats) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) rgba[y * rowFloats + x] = float((x * 3 + y) % 11) / 10.0f;
}

class BundleEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::UseOwnLinkNamespace();
        qvtest::BundleLogDir();
        driver.SetSettingsForTest(profile.Section());
        source.reset(new VarnockSource(&driver, 0, 0));
        ASSERT_TRUE(source->TransportCreate(2, 1, false));
        source->TaskInit();
    }
    void TearDown() override { source.reset(); }
    // Renders until the plug-in has connected and takes frames (the
    // encoder's side steps meanwhile); false after 20 s.
    bool Connect(ofxhost::TestHost& host, double& t) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            source->TaskStep();
            if (!host.Render(t++).identity) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    ScopedProfile profile;
    LogCapture log;
    VarnockDriver driver;
    std::unique_ptr<VarnockSource, SourceDeleter> source;
};

TEST_F(BundleEncoderTest, EveryBufferComesBackWhateverTheInput) {
    struct Case {
        const char* name;
        void (*apply)(ofxhost::HostOptions&);
        OfxRectI window;  // x2 == 0: the whole image
    } cases[] = {
        {"plain", [](ofxhost::HostOptions&) {}, {}},
        {"row bytes below the pixels", [](ofxhost::HostOptions& o) { o.extraRowBytes = -64; }, {}},
        {"negative row bytes", [](ofxhost::HostOptions& o) { o.negativeRowBytes = true; }, {}},
        {"bounds from (100, 50)", [](ofxhost::HostOptions& o) { o.boundsX = 100; o.boundsY = 50; }, {}},
        {"null data", [](ofxhost::HostOptions& o) { o.nullData = true; }, {}},
        {"window outside both images", [](ofxhost::HostOptions&) {}, {500, 500, 600, 600}},
        {"empty window", [](ofxhost::HostOptions&) {}, {5, 5, 5, 5}},
        {"half source", [](ofxhost::HostOptions& o) { o.sourceDepth = kOfxBitDepthHalf; }, {}},
        {"16-bit source", [](ofxhost::HostOptions& o) { o.sourceDepth = kOfxBitDepthShort; }, {}},
        {"RGB", [](ofxhost::HostOptions& o) { o.components = kOfxImageComponentRGB; }, {}},
    };
    for (const Case& c : cases) {
        ofxhost::HostOptions o;
        o.width = 40;
        o.height = 10;
        c.apply(o);
        ofxhost::TestHost host(o);
        ASSERT_TRUE(host.Load(QV_LANTERRA_BUNDLE_DIR)) << c.name;
        ASSERT_TRUE(host.CreateInstance()) << c.name;
        host.SetFill(&Fill);
        double t = 0;
        ASSERT_TRUE(Connect(host, t)) << c.name;
        // More bad renders than the link has blocks.
        for (int i = 0; i < 4; ++i) {
            const OfxStatus s = host.RenderOnly(t++, c.window.x2 || c.window.x1 ? &c.window : nullptr);
            EXPECT_TRUE(s == kOfxStatOK || s == kOfxStatErrUnsupported || s == kOfxStatErrValue) << c.name << " " << s;
        }
        EXPECT_TRUE(Connect(host, t)) << c.name << ": the link's blocks did not come back";
        host.DestroyInstance();
    }
    const std::string plugLog = qvtest::BundleLog();
    EXPECT_NE(plugLog.find("DO PACK"), std::string::npos);
    EXPECT_EQ(plugLog.find("Twice release"), std::string::npos);
}

}  // namespace
