#pragma once
#include "HAL/Platform.h"

// Whether the engine has been asked to exit (set by RequestEngineExit).
CORE_API bool IsEngineExitRequested();
CORE_API void RequestEngineExit(const TCHAR* reason);
