// The stand-in engine's core: strings, log categories, globals, paths.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "CoreMinimal.h"
#include "Misc/FeedbackContext.h"
#include "Misc/Paths.h"
#include "Modules/ModuleInterface.h"
#include "StandIn/EngineControl.h"

void StandInCheckFailed(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s [File:%s] [Line: %d]\n", expression, file, line);
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

FString operator/(const FString& left, const FString& right) {
  std::string a = left.Str();
  std::string b = right.Str();
  // An empty left side returns the right one unchanged, leading separators included. Otherwise
  // those at the join collapse: "a//" and "/b" give "a/b", and a left side of only "/" still gives
  // "/b".
  if (a.empty()) return FString(b);
  while (!a.empty() && a.back() == '/') a.pop_back();
  std::size_t skip = 0;
  while (skip < b.size() && b[skip] == '/') ++skip;
  return FString(a + "/" + b.substr(skip));
}

namespace {
// The lock guards byName; registering, removal and lookup each hold it.
struct CategoryList {
  std::mutex lock;
  std::map<FName, const FLogCategoryBase*> byName;
};
// Made on first use and never freed: categories of modules register from
// static initialisers, in any order against this library's own.
CategoryList& Categories() {
  static CategoryList* list = new CategoryList;
  return *list;
}

std::atomic<bool> exitRequested{false};
std::mutex pathsLock;
// Hands out a reference to the one shared string, so callers hold pathsLock while they use it.
FString& PluginsDir() {
  static FString* dir = new FString("../../../Engine/Plugins/");
  return *dir;
}
}  // namespace

FLogCategoryBase::FLogCategoryBase(const TCHAR* name, ELogVerbosity::Type defaultVerbosity,
                                   ELogVerbosity::Type compileTimeVerbosity)
    : name_(name), verbosity_(defaultVerbosity), compileTime_(compileTimeVerbosity) {
  std::lock_guard<std::mutex> hold(Categories().lock);
  // A later category of the same name replaces the earlier entry.
  Categories().byName[name_] = this;
}

FLogCategoryBase::~FLogCategoryBase() {
  std::lock_guard<std::mutex> hold(Categories().lock);
  auto it = Categories().byName.find(name_);
  // Only the category's own entry is erased; if a later one has taken the name, that registration
  // stays.
  if (it != Categories().byName.end() && it->second == this) Categories().byName.erase(it);
}

const FLogCategoryBase* FLogCategoryBase::Find(const FName& name) {
  std::lock_guard<std::mutex> hold(Categories().lock);
  auto it = Categories().byName.find(name);
  // The lock ends with this return, so the pointer is good only while the category itself lives.
  return it == Categories().byName.end() ? nullptr : it->second;
}

// Relaxed order is enough because the flag stands alone and publishes no other data.
bool IsEngineExitRequested() { return exitRequested.load(std::memory_order_relaxed); }
void RequestEngineExit(const TCHAR*) { exitRequested.store(true, std::memory_order_relaxed); }

FString FPaths::EnginePluginsDir() {
  std::lock_guard<std::mutex> hold(pathsLock);
  // The copy is made before the guard lets go, so a concurrent SetEnginePluginsDir cannot change
  // the string midway.
  return PluginsDir();
}

FFeedbackContext::~FFeedbackContext() = default;
IModuleInterface::~IModuleInterface() = default;

namespace StandInEngine {
void SetEnginePluginsDir(const FString& dir) {
  std::lock_guard<std::mutex> hold(pathsLock);
  PluginsDir() = dir;
}
void ClearEngineExitRequest() { exitRequested.store(false, std::memory_order_relaxed); }
}  // namespace StandInEngine
