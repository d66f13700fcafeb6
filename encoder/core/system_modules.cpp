// The system modules' static objects, defined together so that they register
// in this order (the order of definition within one file is the order of
// construction).
#include "encoder/core/smp.h"
#include "encoder/core/system_timer.h"

namespace {
SmpUtils smpUtils;
SystemTimer systemTimer;
}  // namespace

SmpUtils& SmpUtilsModule() { return smpUtils; }
SystemTimer& SystemTimerModule() { return systemTimer; }
