/*
 * Exports the module's entry point, backed by the default module object.
 */
#include "Modules/ModuleManager.h"
#include "VarnockOutput.h"

IMPLEMENT_MODULE(FDefaultModuleImpl, VarnockCore)
