/*
 * Turns one number into a version value and two texts in static buffers, which the getters return
 * by pointer; they are 0 and empty until SetVersion runs, and each call overwrites them.
 */
#include "encoder/core/version.h"

#include "encoder/core/text.h"

namespace {
float versionNumber = 0;
char versionText[128];
char versionShort[128];
constexpr unsigned kBuildNumber = 52;
constexpr const char* kBuildTag = "C07";
}  // namespace

void SetVersion(unsigned n) {
    versionNumber = static_cast<float>(n) / 1000.0f;
    splprintf(versionText, sizeof versionText, "%1.3f.%02u.%s.CDIMON", static_cast<double>(versionNumber), kBuildNumber,
              kBuildTag);
    // "%1.0f" rounds to the nearest whole number: 4700 gives "5.52.C07".
    splprintf(versionShort, sizeof versionShort, "%1.0f.%02u.%s", static_cast<double>(versionNumber), kBuildNumber,
              kBuildTag);
}

float GetVersionNumber() { return versionNumber; }
const char* GetVersionText() { return versionText; }
const char* GetVersionShort() { return versionShort; }
const char* BuildIdentityText() { return "Encoder " __DATE__ " " __TIME__; }
