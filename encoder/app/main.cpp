// Entry of both encoder programs; the codec generation linked in decides
// which one this is. What registers before main is listed in
// static_registry.cpp.
#include <cstdio>
#include <cstring>

#include "encoder/codec/common/generation.h"
#include "encoder/core/encoder_main.h"
#include "encoder/core/version.h"
#include "encoder/pipeline/pipeline.h"

int main(int argc, char** argv) {
#if QV_CODEC_GENERATION == 5
    RegisterBuildCodec(&qvel5::GenerationDescriptor());
#else
    RegisterBuildCodec(&qvel3::GenerationDescriptor());
#endif
    SetVersion(static_cast<unsigned>(CodecVersionNumber(0)));
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s.%s\n", BuildIdentityText(), GetVersionText());
        return 0;
    }
    return EncoderMain(argc, argv);
}
