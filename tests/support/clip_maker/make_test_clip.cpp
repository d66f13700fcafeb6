// make_test_clip BASE: writes BASE.yuv and BASE.wav for a file-source run.
#include <cstdio>

#include "tests/support/test_clip.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BASE (writes BASE.yuv and BASE.wav)\n", argv[0]);
        return 2;
    }
    if (!WriteTestClip(argv[1])) {
        std::fprintf(stderr, "cannot write %s.yuv or %s.wav\n", argv[1], argv[1]);
        return 1;
    }
    return 0;
}
