#pragma once
// The stand-in engine's core types, as an engine module's sources expect
// them from this header.
#include "CoreGlobals.h"
#include "Containers/UnrealString.h"
#include "HAL/Platform.h"
#include "Logging/LogMacros.h"
#include "Math/Color.h"
#include "Math/Vector2D.h"
#include "UObject/NameTypes.h"
