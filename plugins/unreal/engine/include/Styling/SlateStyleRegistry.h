#pragma once
#include "Styling/ISlateStyle.h"

// The registry of style sets by name, which the editor's widgets ask.
class SLATECORE_API FSlateStyleRegistry {
public:
  // Registers a set; a second set of a name already held is refused with a
  // line on the error stream (the engine's ensure), the first kept.
  static void RegisterSlateStyle(const ISlateStyle& style);
  static void UnRegisterSlateStyle(const ISlateStyle& style);
  static const ISlateStyle* FindSlateStyle(const FName& name);
};
