// Entry of both encoder programs; the codec generation linked in decides
// which one this is.
#include <cstdio>
#include <cstring>

#include "encoder/capture/file_source.h"
#include "encoder/codec/common/generation.h"
#include "encoder/core/cpu_control.h"
#include "encoder/core/smp.h"
#include "encoder/core/system_timer.h"
#include "encoder/core/encoder_main.h"
#include "encoder/core/version.h"
#include "encoder/pipeline/pipeline.h"

// The system modules are static objects in core that nothing else names:
// naming one symbol of each here links them, and because the linker takes
// them from the library in one pass, in the library's (file name) order,
// they register as CpuControl, SmpUtils, SystemTimer.
static const void* const kLinkedSystemModules[] = {reinterpret_cast<const void*>(&CpuUsedCount),
                                             reinterpret_cast<const void*>(&SmpUtilsModule),
                                             reinterpret_cast<const void*>(&SystemTimerModule)};

// Capture drivers register from their static initialisers; naming each here
// links it.
static const void* const kLinkedCaptureDrivers[] = {reinterpret_cast<const void*>(&FileSourceDriverInstance)};

int main(int argc, char** argv) {
    if (!kLinkedSystemModules[0] || !kLinkedCaptureDrivers[0]) return 1;
    RegisterBuildCodec(&BuildCodecDescriptor());
    SetVersion(static_cast<unsigned>(CodecVersionNumber(0)));
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s.%s\n", BuildIdentityText(), GetVersionText());
        return 0;
    }
    return EncoderMain(argc, argv);
}
