// PoCL keeps its compiler's (LLVM's) state and a few records of its own
// until the process ends, with no call to free them; the OpenCL tests show
// them. Only those are suppressed. (The bundle itself stays mapped after
// the host unloads it, so what it keeps is still traced to it.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libpocl.so\nleak:libLLVM-15.so\n"; }
