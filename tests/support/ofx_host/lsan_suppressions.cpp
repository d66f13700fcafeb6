// The support library keeps what it allocates when the host first asks for
// the plug-in list for the life of the process; the host unloads the bundle
// before the leak check runs, so that block can no longer be traced to a
// live module and shows as a leak under the cache's load. Only allocations
// made there are suppressed. PoCL keeps its compiler's (LLVM's) state and a
// few records of its own until the process ends; the OpenCL tests show them.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:OFX::Host::ImageEffect::PluginCache::loadFromPlugin\nleak:libubsan.so\nleak:libpocl.so\n"
           "leak:libLLVM-15.so\n";
}
