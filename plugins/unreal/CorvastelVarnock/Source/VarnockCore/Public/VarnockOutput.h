#pragma once

#include "CoreMinimal.h"
#include "UObject/Object.h"

#include "VarnockOutput.generated.h"

#define VARNOCKCORE_API __attribute__((visibility("default")))

/**
 * The asset through which a scene sends its frames to an encoder.
 */
UCLASS(BlueprintType)
class VARNOCKCORE_API UVarnockOutput : public UObject {
  GENERATED_BODY()
};
