#pragma once
#include "CoreMinimal.h"

// Where a long editor operation reports progress and warnings.
class CORE_API FFeedbackContext {
public:
  virtual ~FFeedbackContext();
};
