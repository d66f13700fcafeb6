// Feeds arbitrary bytes to the three LUT file readers. The files come from
// operators and the control program's LUT manager, so no input may crash a
// reader or leave a half-filled target behind.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "encoder/video/lut.h"

namespace {

std::string TempPath() {
    static std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/lut_reader_fuzz_" + std::to_string(getpid()) + ".cube";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = TempPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    Lut1DSet set;
    if (ReadLut1DFile(&set, path.c_str(), false)) {
        if (set.entries < 2 || !set.block || !(set.domainMin < set.domainMax)) std::abort();
    } else if (set.block) {
        std::abort();
    }

    Lut3D cube;
    if (ReadLut3DFile(&cube, path.c_str(), false)) {
        if (cube.size < 2 || cube.size > kLut3DMaxSize || !cube.data) std::abort();
        for (int i = 0; i < 3; ++i)
            if (!(cube.domainMin[i] < cube.domainMax[i])) std::abort();
        // Apply the cube to extreme samples: cell indices must stay inside.
        uint16_t g[4] = {0, 4095, 65535, 2048}, b[4] = {65535, 0, 4095, 1}, r[4] = {4095, 65535, 0, 7};
        const void* in[3] = {g, b, r};
        void* out[3] = {g, b, r};
        cube.ApplyLines(in, 12, 4, out, 12);
        int og, ob, orr;
        cube.ApplyTriple12(4095, 0, 2048, &og, &ob, &orr);
    } else if (cube.data) {
        std::abort();
    }

    ColourRecordFile colours;
    if (!ReadColourFile(&colours, path.c_str(), false) && colours.records) std::abort();
    std::remove(path.c_str());
    return 0;
}
