/*
 * Keeps two linked lists of modules and takes their members through the life cycle in the order of
 * registration. Constructing a module appends it to one list and destroying it unlinks it. System
 * modules are created, initialised and started before the first application module is created, and
 * they are stopped and closed only after the application modules are destroyed. Application
 * modules are started and stopped by separate calls, so StopModules belongs before CloseModules,
 * which sends them no stop event.
 */
#include "encoder/core/module.h"

#include <new>

#include "encoder/core/log.h"

namespace {

// Made on first use and never freed: modules are static objects whose
// destructors may run after any other static of the process has gone.
ModuleList* lists[2] = {nullptr, nullptr};

// The list pointers are null before any constructor runs, so a static module in another source
// file can register at any point of start-up. A list that could not be allocated is tried again on
// the next call.
bool EnsureLists() {
    for (ModuleList*& l : lists)
        if (!l) l = new (std::nothrow) ModuleList;
    return lists[0] && lists[1];
}

#define MODL_LOG(level, ...) LogPrint(level, AppTimeMs(), "MODL", __VA_ARGS__)

// Counts the calls that returned 0. A failure neither ends the walk nor unlists the module, so it
// still gets the later phases; three modules with one returning -1 give 2. The next pointer is
// read after the call, so a module must not be destroyed inside its own call.
template <typename Call>
int ForEach(int which, const char* what, Call call) {
    int ok = 0;
    ModuleList* l = GetModuleList(which);
    if (!l) return 0;
    for (ModuleNode* n = l->head; n; n = n->next) {
        MODL_LOG(3, "Exec %s for %s", what, n->module->ModuleName());
        if (call(n->module) == 0) ++ok;
    }
    return ok;
}

// Returns 0 for each call to fit ForEach, whose count means nothing here and is dropped.
template <typename Call>
void ForEachVoid(int which, const char* what, Call call) {
    ForEach(which, what, [&](Module* m) {
        call(m);
        return 0;
    });
}

}  // namespace

bool ModuleList::Append(Module* module) {
    ModuleNode* n = new (std::nothrow) ModuleNode{nullptr, module};
    if (!n) return false;
    if (tail)
        tail->next = n;
    else
        head = n;
    tail = n;
    ++count;
    return true;
}

ModuleNode* ModuleList::Remove(Module* module) {
    ModuleNode* prev = nullptr;
    for (ModuleNode* n = head; n; prev = n, n = n->next) {
        if (n->module != module) continue;
        if (prev)
            prev->next = n->next;
        else
            head = n->next;
        // Removing the last node makes its predecessor the tail, or null when it was the only
        // node, which Append then takes as an empty list.
        if (tail == n) tail = prev;
        n->next = nullptr;
        if (count > 0) --count;
        return n;
    }
    return nullptr;
}

ModuleList* GetModuleList(int which) {
    if (which != kApplicationModules && which != kSystemModules) return nullptr;
    EnsureLists();
    return lists[which];
}

Module::Module(int systemList) {
    if (!EnsureLists()) return;
    lists[systemList ? kSystemModules : kApplicationModules]->Append(this);
}

Module::~Module() {
    // The module does not record which list it joined, so both are searched; Remove gives null
    // where it is absent, and deleting null does nothing.
    for (ModuleList* l : lists)
        if (l) delete l->Remove(this);
}

const char* Module::ModuleName() { return "N/A"; }
// The defaults return 0 and so count as successes: one system and one application module without
// overrides make CreateModules return 3 + 2 = 5.
int Module::ModuleCreate(ProfileSection*, CommandLine*) { return 0; }
int Module::ModuleInit() { return 0; }
int Module::ModuleStart() { return 0; }
void Module::ModuleRestart() {}
void Module::ModuleStopEvent() {}
void Module::ModuleStopWait() {}
void Module::ModuleClose() {}
void Module::ModuleDestroy() {}

// Each phase finishes for a whole list before the next begins, so ModuleInit can rely on
// ModuleCreate having been called on every module of its list.
int CreateModules(ProfileSection* pSect, CommandLine* pLine) {
    EnsureLists();
    int ok = 0;
    ok += ForEach(kSystemModules, "ModuleCreate(pSect, pLine)",
                  [&](Module* m) { return m->ModuleCreate(pSect, pLine); });
    ok += ForEach(kSystemModules, "ModuleInit()", [](Module* m) { return m->ModuleInit(); });
    ok += ForEach(kSystemModules, "ModuleStart()", [](Module* m) { return m->ModuleStart(); });
    ok += ForEach(kApplicationModules, "ModuleCreate(pSect, pLine)",
                  [&](Module* m) { return m->ModuleCreate(pSect, pLine); });
    ok += ForEach(kApplicationModules, "ModuleInit()", [](Module* m) { return m->ModuleInit(); });
    return ok;
}

int StartModules() {
    return ForEach(kApplicationModules, "ModuleStart()", [](Module* m) { return m->ModuleStart(); });
}

// All modules are asked to stop before the first wait, so their threads wind down side by side and
// not one after another.
void StopModules() {
    ForEachVoid(kApplicationModules, "ModuleStopEvent()", [](Module* m) { m->ModuleStopEvent(); });
    ForEachVoid(kApplicationModules, "ModuleStopWait()", [](Module* m) { m->ModuleStopWait(); });
}

void RestartModules() {
    ForEachVoid(kSystemModules, "ModuleRestart()", [](Module* m) { m->ModuleRestart(); });
    ForEachVoid(kApplicationModules, "ModuleRestart()", [](Module* m) { m->ModuleRestart(); });
}

void CloseModules() {
    MODL_LOG(6, "Close Modules");
    ForEachVoid(kApplicationModules, "ModuleClose()", [](Module* m) { m->ModuleClose(); });
    ForEachVoid(kApplicationModules, "ModuleDestroy()", [](Module* m) { m->ModuleDestroy(); });
    ForEachVoid(kSystemModules, "ModuleStopEvent()", [](Module* m) { m->ModuleStopEvent(); });
    ForEachVoid(kSystemModules, "ModuleStopWait()", [](Module* m) { m->ModuleStopWait(); });
    ForEachVoid(kSystemModules, "ModuleClose()", [](Module* m) { m->ModuleClose(); });
    ForEachVoid(kSystemModules, "ModuleDestroy()", [](Module* m) { m->ModuleDestroy(); });
    MODL_LOG(6, "Modules Closed");
}
