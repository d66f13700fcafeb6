#pragma once
#include "CoreMinimal.h"

struct CORE_API FPaths {
  // The engine's plug-in folder (ends with a separator in the engine; the
  // stand-in keeps what it was given).
  static FString EnginePluginsDir();
};
