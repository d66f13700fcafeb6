#pragma once

#include "VarnockOutput.h"

#include "DerivedVarnockOutput.generated.h"

/**
 * An output class of a project's own, derived from the plug-in's.
 */
UCLASS()
class UDerivedVarnockOutput : public UVarnockOutput {
  GENERATED_BODY()
};
