#pragma once
// Long-lived services of the encoder. Each is one static object of a class
// derived from Module; constructing it registers it in the application list
// or the system list, so every module is known before main runs. main drives
// the lists through the fixed life cycle; the framework only orders the calls
// and logs each one.
#include <cstdint>

class ProfileSection;
class CommandLine;

class Module {
public:
    // systemList non-zero: the system list (list 1), else the application
    // list (list 0). Appended at the tail.
    explicit Module(int systemList);
    virtual ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    virtual const char* ModuleName();
    // 0 = success, -1 = failure.
    virtual int ModuleCreate(ProfileSection* pSect, CommandLine* pLine);
    virtual int ModuleInit();
    virtual int ModuleStart();
    virtual void ModuleRestart();
    // Asks the module's threads to stop; must not block.
    virtual void ModuleStopEvent();
    // Waits until the module's threads have stopped.
    virtual void ModuleStopWait();
    // Releases what ModuleStart / ModuleInit acquired.
    virtual void ModuleClose();
    // Releases what ModuleCreate acquired.
    virtual void ModuleDestroy();
};

struct ModuleNode {
    ModuleNode* next;
    Module* module;
};

// The lists own their nodes, not the modules (modules are static objects).
struct ModuleList {
    uint64_t count = 0;
    ModuleNode* head = nullptr;
    ModuleNode* tail = nullptr;

    // false when the node could not be allocated (the module stays unlisted).
    bool Append(Module* module);
    // Unlinks the first node holding the module and hands it to the caller
    // (not freed); none when the module is not listed.
    ModuleNode* Remove(Module* module);
};

constexpr int kApplicationModules = 0;
constexpr int kSystemModules = 1;

// The two process-wide lists, made on first use; none only when they could
// not be allocated.
ModuleList* GetModuleList(int which);

// Returns the number of create, init and start calls that returned 0.
int CreateModules(ProfileSection* pSect, CommandLine* pLine);
int StartModules();
void StopModules();
void RestartModules();
void CloseModules();
