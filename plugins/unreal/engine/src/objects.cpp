// The stand-in engine's object system: classes by path, objects owned by the
// system, packages, default objects.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Factories/Factory.h"
#include "StandIn/EngineControl.h"
#include "UObject/Class.h"

// Keeps one process-wide table of classes, packages and objects, and makes every new object
// through it. A caller gets a class from Register or Find and calls its Construct, which hands an
// FObjectInitializer to the class's construct function; the UObject constructor then copies name,
// outer, class and flags from it. The public entry points take the system's lock, while
// ObjectSystem's own methods expect it to be held already. Classes are made without an outer and
// need a Place call afterwards to join their package.
struct FObjectSystemAccess {
  static void Place(UObject* object, UObject* outer, UClass* cls) {
    object->outer_ = outer;
    object->class_ = cls;
  }
};

namespace {
UObject* ConstructObject(const FObjectInitializer& i) { return new UObject(i); }
UObject* ConstructPackage(const FObjectInitializer& i) { return new UPackage(i); }
UObject* ConstructFactory(const FObjectInitializer& i) { return new UFactory(i); }

struct ObjectSystem {
  std::recursive_mutex lock;
  std::map<std::string, UClass*> classes;     // "<package>.<name>"
  std::map<std::string, UPackage*> packages;  // by name
  std::vector<UObject*> objects;              // every object made, alive until the process ends
  UClass* objectClass = nullptr;
  UClass* classClass = nullptr;
  UClass* packageClass = nullptr;

  ObjectSystem() {
    // The three classes the system is made of come first, by hand: a class
    // is an object of class "Class" in a package, and a package an object
    // of class "Package".
    objectClass = MakeClass({"Object", "/Script/CoreUObject", nullptr, "", &ConstructObject});
    // Object and Class are both built while classClass is still null, so their own class pointer
    // stays empty until the Place loop below. The order matters: Package takes objectClass as its
    // super, and making a package needs packageClass.
    classClass = MakeClass({"Class", "/Script/CoreUObject", objectClass, "", nullptr});
    packageClass = MakeClass({"Package", "/Script/CoreUObject", objectClass, "", &ConstructPackage});
    UPackage* core = Package("/Script/CoreUObject");
    for (UClass* cls : {objectClass, classClass, packageClass}) FObjectSystemAccess::Place(cls, core, classClass);
  }

  // Makes the class with no outer, so the caller must call Place afterwards. It overwrites an
  // existing entry for the same path; Register looks the path up first to prevent that.
  UClass* MakeClass(const FClassRegistration& registration) {
    FObjectInitializer initializer(nullptr, classClass, FName(registration.name), RF_Public | RF_MarkAsNative);
    UClass* cls = new UClass(initializer, registration);
    objects.push_back(cls);
    classes[std::string(registration.packageName) + "." + registration.name] = cls;
    return cls;
  }

  // Finds or creates. A package has no outer, which makes it the end of the chain that
  // GetOutermost walks.
  UPackage* Package(const std::string& name) {
    auto it = packages.find(name);
    if (it != packages.end()) return it->second;
    UPackage* package = static_cast<UPackage*>(Construct(&ConstructPackage, nullptr, packageClass, FName(name.c_str()), RF_Public));
    packages[name] = package;
    return package;
  }

  UObject* Construct(UObject* (*construct)(const FObjectInitializer&), UObject* outer, UClass* cls, FName name,
                     EObjectFlags flags);
};

// Never freed: objects of a module's classes keep their code's library
// loaded, and nothing here may run their destructors after it went away.
ObjectSystem& System() {
  static ObjectSystem* system = new ObjectSystem;
  return *system;
}
std::atomic<bool> initialized{true};
// The initializer of the innermost object now under construction on this thread, null when there
// is none. MakeClass does not set it.
thread_local const FObjectInitializer* constructing = nullptr;

UObject* ObjectSystem::Construct(UObject* (*construct)(const FObjectInitializer&), UObject* outer, UClass* cls,
                                 FName name, EObjectFlags flags) {
  FObjectInitializer initializer(outer, cls, name, flags);
  // A constructor may itself construct objects. If A's constructor makes B, Get returns B's
  // initializer during B's construction and A's again afterwards, because the previous pointer is
  // put back.
  const FObjectInitializer* previous = constructing;
  constructing = &initializer;
  UObject* object = construct(initializer);
  constructing = previous;
  // The object is listed only once its constructor has returned, so an object made inside that
  // constructor comes before it.
  objects.push_back(object);
  return object;
}
}  // namespace

// Usable only while ObjectSystem::Construct is running a construct function on the calling thread;
// at other times the check fails.
const FObjectInitializer& FObjectInitializer::Get() {
  check(constructing);
  return *constructing;
}

UObject::UObject(const FObjectInitializer& initializer)
    : name_(initializer.GetName()), outer_(initializer.GetOuter()), class_(initializer.GetClass()),
      flags_(initializer.GetFlags()) {}
UObject::~UObject() = default;

UPackage* UObject::GetOutermost() const {
  const UObject* at = this;
  while (at->GetOuter()) at = at->GetOuter();
  // The topmost object need not be a package: a class that has been made but not yet placed has no
  // outer and gives null here.
  return at->IsA(UPackage::StaticClass()) ? static_cast<UPackage*>(const_cast<UObject*>(at)) : nullptr;
}

bool UObject::IsA(const UClass* cls) const { return class_ && class_->IsChildOf(cls); }

UClass* UObject::StaticClass() { return System().objectClass; }
UClass* UClass::StaticClass() { return System().classClass; }
UClass* UPackage::StaticClass() { return System().packageClass; }
UClass* UFactory::StaticClass() {
  // The static registers the class on the first call and keeps the pointer. Evaluating
  // UObject::StaticClass() for the argument builds the object system first if needed.
  static UClass* cls = UClass::Register({"Factory", "/Script/UnrealEd", UObject::StaticClass(), "", &ConstructFactory});
  return cls;
}

UObject* UFactory::FactoryCreateNew(UClass*, UObject*, FName, EObjectFlags, UObject*, FFeedbackContext*) {
  return nullptr;
}
uint32 UFactory::GetMenuCategories() const { return 0; }
bool UFactory::ShouldShowInNewMenu() const { return false; }

UClass::UClass(const FObjectInitializer& initializer, const FClassRegistration& registration)
    : UObject(initializer), super_(registration.superClass), construct_(registration.construct) {
  // A null or empty tooltip leaves no entry, and GetMetaData returns an empty string for it, as
  // for an unknown key.
  if (registration.toolTip && *registration.toolTip) metadata_["ToolTip"] = FString(registration.toolTip);
}

// Walks up the super chain starting at the class itself, so a class counts as its own child. A
// null argument gives false.
bool UClass::IsChildOf(const UClass* other) const {
  if (!other) return false;
  for (const UClass* at = this; at; at = at->super_) {
    if (at == other) return true;
  }
  return false;
}

FString UClass::GetMetaData(const TCHAR* key) const {
  auto it = metadata_.find(key);
  return it == metadata_.end() ? FString() : it->second;
}

// Made on the first request, in the class's own package: Factory's is named "Default__Factory". A
// class without a construct function, such as Class, gives null. The nested Construct call takes
// the lock again, which is why the mutex is recursive.
UObject* UClass::GetDefaultObject() {
  std::lock_guard<std::recursive_mutex> hold(System().lock);
  if (!default_ && construct_) {
    default_ = Construct(GetOuter(), FName(FString("Default__") + GetName()), RF_Public | RF_ClassDefaultObject);
  }
  return default_;
}

UObject* UClass::Construct(UObject* outer, FName name, EObjectFlags flags) {
  // A class registered with a null construct function cannot be instantiated, so callers must not
  // get here with one.
  check(construct_);
  std::lock_guard<std::recursive_mutex> hold(System().lock);
  return System().Construct(construct_, outer, this, name, flags);
}

// The key joins package and name, as in "/Script/UnrealEd.Factory". A second registration under
// the same key returns the first class and ignores the new super class, tooltip and construct
// function.
UClass* UClass::Register(const FClassRegistration& registration) {
  ObjectSystem& system = System();
  std::lock_guard<std::recursive_mutex> hold(system.lock);
  auto it = system.classes.find(std::string(registration.packageName) + "." + registration.name);
  if (it != system.classes.end()) return it->second;
  UClass* cls = system.MakeClass(registration);
  // Gives the new class its package, created here if this is the first class in it.
  FObjectSystemAccess::Place(cls, system.Package(registration.packageName), system.classClass);
  return cls;
}

// Needs the full "<package>.<name>" path and never registers anything; an unknown path gives null.
UClass* UClass::Find(const TCHAR* path) {
  std::lock_guard<std::recursive_mutex> hold(System().lock);
  auto it = System().classes.find(path);
  return it == System().classes.end() ? nullptr : it->second;
}

// A repeated name returns the existing package rather than a new one.
UPackage* CreatePackage(const TCHAR* name) {
  std::lock_guard<std::recursive_mutex> hold(System().lock);
  return System().Package(name);
}

UPackage* GetTransientPackage() { return CreatePackage("/Engine/Transient"); }

// Relaxed order is enough for the flag's own value, but reading it does not make other threads'
// writes visible.
bool UObjectInitialized() { return initialized.load(std::memory_order_relaxed); }

namespace StandInEngine {
void SetUObjectInitialized(bool value) { initialized.store(value, std::memory_order_relaxed); }
}  // namespace StandInEngine
