/*
 * Defines the process-wide stopping flag, which starts out false.
 */
#include "control-program/shell/startup_model_standin.h"

std::atomic<bool> programStopping{false};
