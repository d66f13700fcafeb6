#pragma once
#include "UObject/NameTypes.h"

namespace ELogVerbosity {
enum Type : uint8 { NoLogging = 0, Fatal, Error, Warning, Display, Log, Verbose, VeryVerbose, All = VeryVerbose };
}

// A log category: its name, the verbosity it starts with and the most
// verbose level compiled in. Each registers itself with the engine's
// category list, where the engine (and the tests) find it by name.
class CORE_API FLogCategoryBase {
public:
  FLogCategoryBase(const TCHAR* name, ELogVerbosity::Type defaultVerbosity, ELogVerbosity::Type compileTimeVerbosity);
  ~FLogCategoryBase();
  FName GetCategoryName() const { return name_; }
  ELogVerbosity::Type GetVerbosity() const { return verbosity_; }
  ELogVerbosity::Type GetCompileTimeVerbosity() const { return compileTime_; }

  // The category registered under a name, or null.
  static const FLogCategoryBase* Find(const FName& name);

private:
  FName name_;
  ELogVerbosity::Type verbosity_;
  ELogVerbosity::Type compileTime_;
};

template <ELogVerbosity::Type Default, ELogVerbosity::Type CompileTime>
struct FLogCategory : FLogCategoryBase {
  static constexpr ELogVerbosity::Type CompileTimeVerbosity = CompileTime;
  explicit FLogCategory(const TCHAR* name) : FLogCategoryBase(name, Default, CompileTime) {}
};

#define DECLARE_LOG_CATEGORY_EXTERN(CategoryName, DefaultVerbosity, CompileTimeVerbosity)               \
  extern struct FLogCategory##CategoryName                                                               \
      : public FLogCategory<ELogVerbosity::DefaultVerbosity, ELogVerbosity::CompileTimeVerbosity> {      \
    FLogCategory##CategoryName() : FLogCategory(TEXT(#CategoryName)) {}                                  \
  } CategoryName;

#define DEFINE_LOG_CATEGORY(CategoryName) FLogCategory##CategoryName CategoryName;
