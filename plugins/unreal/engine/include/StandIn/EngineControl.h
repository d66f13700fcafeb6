#pragma once
// What a test of an engine module sets on the stand-in engine, in place of
// a running editor.
#include "CoreMinimal.h"

namespace StandInEngine {
CORE_API void SetEnginePluginsDir(const FString& dir);
CORE_API void SetUObjectInitialized(bool initialized);
// Clears an exit request.
CORE_API void ClearEngineExitRequest();
// Drops every registration of the style registry (between tests).
SLATECORE_API void ClearStyleRegistry();
}  // namespace StandInEngine
