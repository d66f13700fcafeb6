// Entry of both encoder programs; the codec generation linked in decides
// which one this is.
#include <cstdio>
#include <cstring>

#include "encoder/codec/common/generation.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/version.h"

int main(int argc, char** argv) {
    SetVersion(static_cast<unsigned>(BuildCodecVersion()));
    if (argc == 2 && std::strcmp(argv[1], "-v") == 0) {
        std::printf("%s.%s\n", BuildIdentityText(), GetVersionText());
        return 0;
    }
    std::printf("%s.%s\n", BuildIdentityText(), GetVersionText());
    return 0;
}
