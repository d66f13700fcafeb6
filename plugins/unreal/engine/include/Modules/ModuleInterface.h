#pragma once
#include "CoreMinimal.h"

// The interface every engine module implements, slots in the engine's order.
class CORE_API IModuleInterface {
public:
  virtual ~IModuleInterface();
  virtual void StartupModule() {}
  virtual void PreUnloadCallback() {}
  virtual void PostLoadCallback() {}
  virtual void ShutdownModule() {}
  virtual bool SupportsDynamicReloading() { return true; }
  virtual bool SupportsAutomaticShutdown() { return true; }
  virtual bool IsGameModule() const { return false; }
};
