/*
 * Supplies the default MicroClock, forwarding to MonotonicUs and ignoring the context.
 */
#include "encoder/pipeline/output_clock.h"

#include "encoder/core/sysutil.h"

int64_t OutputDefaultClock(void*) { return MonotonicUs(); }
