#pragma once
#include "Styling/SlateBrush.h"

class SLATECORE_API ISlateStyle {
public:
  virtual ~ISlateStyle();
  virtual const FName& GetStyleSetName() const = 0;
  // The brush under a key, or the engine's missing-image brush.
  virtual const FSlateBrush* GetBrush(const FName& key) const = 0;
};
