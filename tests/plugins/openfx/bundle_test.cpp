// The bundle in the HostSupport test host, in this process and without an
// encoder: description, thread-suite fallback, identity, the render's
// statuses and the bad-input table (each a status or a clean pass).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "tests/support/link_namespace.h"
#include "tests/support/ofx_host/ofx_host.h"
#include "tests/plugins/openfx/bundle_log.h"

namespace {

using ofxhost::HostOptions;
using ofxhost::TestHost;

// SetUp comes before the test body, so the log folder and PROGRAMDATA are in place before a
// TestHost loads the bundle. A test that loaded it earlier would fix the bundle's log decision
// without them.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::UseOwnLinkNamespace();
        qvtest::BundleLogDir();
    }
    // Gives everything logged since the folder was made, by earlier tests and cases too. A search
    // of it shows that a line was written, not when or how often.
    static std::string Log() { return qvtest::BundleLog(); }
};

// The time is ignored, so each frame gets the same picture. Here x counts floats, not pixels, and
// rowFloats is the row stride in floats, so padding after a row stays unwritten. Values run from 0
// to 6/7: at y = 1 and x = 6 the sum 7 wraps to 0.
void Fill(double, float* rgba, int w, int h, int64_t rowFloats) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 4; ++x) rgba[y * rowFloats + x] = float((x + y) % 7) / 7.0f;
}

TEST_F(BundleTest, DescribesUnderHostSupport) {
    TestHost host(HostOptions{});
    ASSERT_TRUE(host.Load(QV_LANTERRA_BUNDLE_DIR));
    const std::string d = host.Describe();
    // The newline in the pattern pins the end of the value: a longer label that starts with
    // Varnock would not match.
    EXPECT_NE(d.find("OfxPropLabel=Varnock\n"), std::string::npos) << d;
    EXPECT_NE(d.find("OfxImageEffectPluginPropGrouping=Corvastel\n"), std::string::npos);
    EXPECT_NE(d.find("OfxImageEffectPluginRenderThreadSafety=OfxImageEffectRenderUnsafe\n"), std::string::npos);
    // No CUDA runtime bound: not declared.
    EXPECT_NE(d.find("OfxImageEffectPropCudaRenderSupported=false\n"), std::string::npos);
    // Only the start of the list is matched, so a line that goes on after CPU passes as well.
    EXPECT_NE(Log().find("Supported modes: CPU"), std::string::npos);
}

TEST_F(BundleTest, LoadsWithAMissingOrBrokenThreadSuite) {
    // In both cases the bundle must load, create an instance and render with an OK status; the
    // number in a failure message tells which case ran.
    for (auto threads : {ofxhost::ThreadSuite::kMissing, ofxhost::ThreadSuite::kNullMutex}) {
        HostOptions o;
        o.threads = threads;
        o.width = 64;
        o.height = 32;
        TestHost host(o);
        ASSERT_TRUE(host.Load(QV_LANTERRA_BUNDLE_DIR));
        ASSERT_TRUE(host.CreateInstance()) << int(threads);
        host.SetFill(&Fill);
        EXPECT_EQ(host.RenderOnly(0), kOfxStatOK) << int(threads);
    }
}

TEST_F(BundleTest, WithoutAnEncoderEveryFrameIsIdentity) {
    HostOptions o;
    o.width = 32;
    o.height = 16;
    TestHost host(o);
    ASSERT_TRUE(host.Load(QV_LANTERRA_BUNDLE_DIR));
    ASSERT_TRUE(host.CreateInstance());
    host.SetFill(&Fill);
    for (int t = 0; t < 3; ++t) {
        const ofxhost::RenderResult r = host.Render(t);
        EXPECT_TRUE(r.identity);
    }
    EXPECT_NE(Log().find("identity#"), std::string::npos);
    EXPECT_NE(Log().find(" - true"), std::string::npos);
    // A render the host asks for anyway copies the source.
    EXPECT_EQ(host.RenderOnly(5), kOfxStatOK);
    const auto* out = static_cast<const float*>(host.OutputData());
    // Stops the test here, as the comparison below would otherwise read through a null pointer.
    ASSERT_NE(out, nullptr);
    // 32 pixels of 4 floats in 16 rows make 2048 floats. The output is read as one run of that
    // length, so the comparison needs rows without padding.
    std::vector<float> want(32 * 4 * 16);
    Fill(5, want.data(), 32, 16, 32 * 4);
    // Exact float equality is right here because a copy does no arithmetic on the values.
    EXPECT_EQ(std::vector<float>(out, out + want.size()), want);
}

TEST_F(BundleTest, ACreateInstanceActionWithoutAHandleFails) {
    TestHost host(HostOptions{});
    ASSERT_TRUE(host.Load(QV_LANTERRA_BUNDLE_DIR));
    // A normal creation succeeds first, so the failure below comes from the null handle and not
    // from a bundle that cannot create instances.
    ASSERT_TRUE(host.CreateInstance());
    EXPECT_EQ(host.RawAction(kOfxActionCreateInstance, nullptr), kOfxStatErrBadHandle);
}

// The table keeps two refusals apart: 8-bit is unsupported as a depth, while half and float are
// accepted depths whose mixture is a value error.
TEST_F(BundleTest, RenderStatusesAndTheirLines) {
    struct Case {
        const char* name;
        std::string sourceDepth, outputDepth;
        OfxStatus status;
        // Null when only the status is checked.
        const char* line;
    } cases[] = {
        {"float", kOfxBitDepthFloat, "", kOfxStatOK, nullptr},
        {"8-bit output", kOfxBitDepthByte, "", kOfxStatErrUnsupported, "EXCEPTION kOfxStatErrUnsupported"},
        {"half source, float output", kOfxBitDepthHalf, kOfxBitDepthFloat, kOfxStatErrValue,
         "Render Except OfxBitDepthHalf != OfxBitDepthFloat or OfxImageComponentRGBA != OfxImageComponentRGBA"},
        {"16-bit", kOfxBitDepthShort, "", kOfxStatOK, nullptr},
        {"half", kOfxBitDepthHalf, "", kOfxStatOK, nullptr},
    };
    for (const Case& c : cases) {
        HostOptions o;
        o.width = 48;
        o.height = 20;
        o.sourceDepth = c.sourceDepth;
        o.outputDepth = c.outputDepth;
        TestHost host(o);
        ASSERT_TRUE(host.Load(QV_LANTERRA_BUNDLE_DIR)) << c.name;
        ASSERT_TRUE(host.CreateInstance()) << c.name;
        host.SetFill(&Fill);
        EXPECT_EQ(host.RenderOnly(1), c.status) << c.name;
        // The guard is needed, since searching a string for a null pointer is undefined.
        if (c.line) {
            EXPECT_NE(Log().find(c.line), std::string::npos) << c.name;
        }
    }
}

// 29.97 and 50 are kept and printed with three decimals, while 0, NaN, -5 and 5000 all become 24.
// The table does not pin the upper limit, only that it lies between 50 and 5000.
TEST_F(BundleTest, ProjectRatesAreNormalised) {
    struct Case {
        double rate;
        const char* line;
    } cases[] = {
        {29.97, "Stream Fmt = 64x32 @29.970"},
        {0, "Stream Fmt = 64x32 @24.000"},
        {std::numeric_limits<double>::quiet_NaN(), "Stream Fmt = 64x32 @24.000"},
        {-5, "Stream Fmt = 64x32 @24.000"},
        {5000, "Stream Fmt = 64x32 @24.000"},
        {50, "Stream Fmt = 64x32 @50.000"},
    };
    for (const Case& c : cases) {
        HostOptions o;
        o.width = 64;
        o.height = 32;
        o.rate = c.rate;
        TestHost host(o);
        ASSERT_TRUE(host.Load(QV_LANTERRA_BUNDLE_DIR));
        ASSERT_TRUE(host.CreateInstance());
        // No frame is rendered: creating and destroying the instance must be enough to get the
        // format line into the log.
        host.DestroyInstance();
        EXPECT_NE(Log().find(c.line), std::string::npos) << c.rate;
    }
}

// Bad input a host may hand over: each render ends with a status or passes
// cleanly (the sanitizers watch every byte touched).
TEST_F(BundleTest, BadInputIsAStatusOrACleanPass) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*apply)(HostOptions&);
        OfxRectI window;  // x2 == 0: the whole image
    } cases[] = {
        {"row bytes below the pixels", [](HostOptions& o) { o.extraRowBytes = -64; }, {}},
        {"negative row bytes", [](HostOptions& o) { o.negativeRowBytes = true; }, {}},
        {"bounds off the origin", [](HostOptions& o) { o.boundsX = 100; o.boundsY = 50; }, {}},
        {"null data", [](HostOptions& o) { o.nullData = true; }, {}},
        {"window outside both images", [](HostOptions&) {}, {500, 500, 600, 600}},
        {"inverted window", [](HostOptions&) {}, {40, 10, 2, 1}},
        {"empty window", [](HostOptions&) {}, {5, 5, 5, 5}},
        {"window past the output", [](HostOptions&) {}, {-10, -10, 100, 100}},
        {"thumbnail", [](HostOptions& o) { o.thumbnail = true; }, {}},
        {"half scale", [](HostOptions& o) { o.renderScale = 0.5; }, {}},
        {"RGB", [](HostOptions& o) { o.components = kOfxImageComponentRGB; }, {}},
        {"width above 9999", [](HostOptions& o) { o.width = 10000; o.height = 2; }, {}},
        {"height of 10000", [](HostOptions& o) { o.width = 2; o.height = 10000; }, {}},
    };
    for (const Case& c : cases) {
        HostOptions o;
        o.width = 40;
        o.height = 10;
        // Runs after the 40x10 default, so that a case can replace the size, and before the host
        // is built from the options.
        c.apply(o);
        TestHost host(o);
        ASSERT_TRUE(host.Load(QV_LANTERRA_BUNDLE_DIR)) << c.name;
        ASSERT_TRUE(host.CreateInstance()) << c.name;
        host.SetFill(&Fill);
        // A window of all zeros becomes null. The inverted one (x2 = 2) and the empty one (x2 = 5)
        // have non-zero edges and reach the render unchanged.
        const OfxStatus s = host.RenderOnly(1, c.window.x2 || c.window.x1 ? &c.window : nullptr);
        // The table does not fix which of these statuses a case gives. Another one, such as a bad
        // handle, fails the test.
        EXPECT_TRUE(s == kOfxStatOK || s == kOfxStatFailed || s == kOfxStatErrUnsupported || s == kOfxStatErrValue ||
                    s == kOfxStatErrImageFormat)
            << c.name << " status " << s;
    }
    // Render times NaN or beyond 32 bits.
    for (double t : {std::numeric_limits<double>::quiet_NaN(), 1e12, -1e12, std::numeric_limits<double>::infinity()}) {
        HostOptions o;
        o.width = 16;
        o.height = 4;
        TestHost host(o);
        ASSERT_TRUE(host.Load(QV_LANTERRA_BUNDLE_DIR));
        ASSERT_TRUE(host.CreateInstance());
        host.SetFill(&Fill);
        // Stricter than the table above: an unusable time must not fail the render, so only OK
        // passes.
        EXPECT_EQ(host.RenderOnly(t), kOfxStatOK) << t;
    }
}

}  // namespace
