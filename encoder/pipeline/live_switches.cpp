// Live switches written by the control port and read by the pipeline while
// it runs.
#include "encoder/pipeline/pipeline.h"

std::atomic<int>& PreviewOverlayLive() {
    static std::atomic<int> value{0};
    return value;
}

std::atomic<int>& WatermarkLive() {
    static std::atomic<int> value{0};
    return value;
}
