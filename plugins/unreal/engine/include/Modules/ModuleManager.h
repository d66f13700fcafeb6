#pragma once
#include "Modules/ModuleInterface.h"

// A dynamically loaded module's entry: the engine loads the module's
// library and calls InitializeModule for a new module object.
#define IMPLEMENT_MODULE(ModuleImplClass, ModuleName)                                 \
  extern "C" __attribute__((visibility("default"))) IModuleInterface* InitializeModule() { \
    return new ModuleImplClass();                                                     \
  }

// The module object of a module that needs nothing at start-up.
class FDefaultModuleImpl : public IModuleInterface {};
