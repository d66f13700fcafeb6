/*
 * Turns a driver tag into a pair of outputs, asking for sound only once the video output exists.
 */
#include "encoder/output/monitor_outputs.h"

#include <strings.h>

#include "encoder/core/log.h"
#include "encoder/output/cdi_output.h"
#include "encoder/output/ndi_output.h"

#define VMON_LOG(level, ...) LogPrint(level, AppTimeMs(), "VMON", __VA_ARGS__)

MonitorOutputs CreateMonitorOutputs(const char* tag) {
    MonitorOutputs o;
    if (!tag) return o;
    if (strcasecmp(tag, "CDI") == 0) {
        VMON_LOG(3, "Check AWS CDI");
        CCdiVideo* v = CreateCdiVideoOutput();
        o.video = v;
        if (v) o.audio = CreateCdiAudioOutput();
        else VMON_LOG(4, "Open AWS CDI fault");
    } else if (strcasecmp(tag, "NDI") == 0) {
        VMON_LOG(3, "Check NDI");
        CNdiVideo* v = CreateNdiVideoOutput();
        // The order matters: CreateNdiAudioOutput returns null unless an NDI video output is
        // current, and constructing one makes it so.
        o.video = v;
        if (v) o.audio = CreateNdiAudioOutput();
        else VMON_LOG(4, "Open NDI fault");
    }
    return o;
}
