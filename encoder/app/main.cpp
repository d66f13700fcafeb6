// Entry of both encoder programs; the codec generation linked in decides
// which one this is. What registers before main is listed in
// static_registry.cpp.
#include <cstdio>
#include <cstring>

#include "encoder/codec/common/generation.h"
#include "encoder/core/encoder_main.h"
#include "encoder/core/version.h"
#include "encoder/core/watchdog.h"
#include "encoder/pipeline/pipeline.h"
#include "platform/cdi/cdi_layer.h"

int main(int argc, char** argv) {
    // First of all: the libraries loaded with the program (libfabric's psm
    // libraries) have put in fault handlers of their own that print their
    // own trace and call exit() from the signal, with the other threads
    // still running. The reporter replaces them, and libfabric is kept to
    // the one provider the CDI layer uses before anything initialises it.
    InstallCrashReporter();
    cdilayer::SelectTcpProvider();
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
