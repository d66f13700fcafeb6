#pragma once
// The loopback NDI runtime for tests: loaded fresh from the build, its
// announcements in a temporary folder of the test's own, and a scripted
// sender of pictures and sound.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/capture/ndi_library.h"
#include "tests/support/temp_dir.h"

#ifndef QV_NDI_LOOPBACK_PATH
#error "the test program names the loopback runtime it loads"
#endif

struct NdiRig {
    TempDir dir;
    NdiRig() {
        setenv("QV_NDI_LOOPBACK_DIR", dir.Path().c_str(), 1);
        NdiLibResetForTest();
        NdiLibSetRuntimeNameForTest(nullptr);
        NdiLibSetLoopbackPathForTest(QV_NDI_LOOPBACK_PATH);
    }
    ~NdiRig() {
        NdiLibResetForTest();
        unsetenv("QV_NDI_LOOPBACK_DIR");
    }
};

// A sender the test drives frame by frame.
struct ScriptedNdiSender {
    NDIlib_send_instance_t send = nullptr;
    std::vector<uint8_t> picture;
    explicit ScriptedNdiSender(const char* name) {
        NDIlib_send_create_t s{name, nullptr, false, false};
        send = NdiFn().send_create(&s);
    }
    ~ScriptedNdiSender() { Close(); }
    void Close() {
        if (send) NdiFn().send_destroy(send);
        send = nullptr;
    }
    std::string Url() const { return NdiFn().send_get_source_name(send)->p_url_address; }
    std::string Name() const { return NdiFn().send_get_source_name(send)->p_ndi_name; }
    // A picture filled with one byte value.
    void Video(int w, int h, uint32_t fourcc, int type, uint8_t fill, int n = 30000, int d = 1001, int stride = 0,
               size_t bytes = 0) {
        if (!stride) stride = w * 2;
        picture.assign(bytes ? bytes : static_cast<size_t>(stride) * static_cast<size_t>(h), fill);
        NDIlib_video_frame_v2_t f{};
        f.xres = w;
        f.yres = h;
        f.FourCC = fourcc;
        f.frame_rate_N = n;
        f.frame_rate_D = d;
        f.frame_format_type = type;
        f.line_stride_in_bytes = stride;
        f.p_data = picture.data();
        f.timecode = NDIlib_send_timecode_synthesize;
        NdiFn().send_send_video_v2(send, &f);
    }
    void Sound(int rate, int channels, int samples, int16_t value) {
        std::vector<int16_t> s(static_cast<size_t>(channels) * static_cast<size_t>(samples), value);
        NDIlib_audio_frame_interleaved_16s_t a{rate, channels, samples, 0, 0, s.data()};
        NdiFn().util_send_send_audio_interleaved_16s(send, &a);
    }
    // Waits (bounded) until n receivers are connected.
    bool WaitConnections(int n) {
        for (int i = 0; i < 100; ++i)
            if (NdiFn().send_get_no_connections(send, 50) >= n) return true;
        return false;
    }
};
