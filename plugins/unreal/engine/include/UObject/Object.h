#pragma once
#include "CoreMinimal.h"
#include "UObject/ObjectMacros.h"

class UClass;
class UObject;
class UPackage;

// What a constructor of an object receives: where, under which name, with
// which flags and as which class the object is made.
class COREUOBJECT_API FObjectInitializer {
public:
  FObjectInitializer(UObject* outer, UClass* cls, FName name, EObjectFlags flags)
      : outer_(outer), class_(cls), name_(name), flags_(flags) {}
  // The initializer of the object being constructed on this thread.
  static const FObjectInitializer& Get();

  UObject* GetOuter() const { return outer_; }
  UClass* GetClass() const { return class_; }
  FName GetName() const { return name_; }
  EObjectFlags GetFlags() const { return flags_; }

private:
  UObject* outer_;
  UClass* class_;
  FName name_;
  EObjectFlags flags_;
};

// The base of every engine object: name, outer (the package or object it
// lives in), class and flags. Objects are owned by the object system and
// live until the process ends.
class COREUOBJECT_API UObject {
public:
  using ThisClass = UObject;
  explicit UObject(const FObjectInitializer& initializer);
  virtual ~UObject();
  UObject(const UObject&) = delete;
  UObject& operator=(const UObject&) = delete;

  static UClass* StaticClass();

  FName GetFName() const { return name_; }
  FString GetName() const { return name_.ToString(); }
  UObject* GetOuter() const { return outer_; }
  UClass* GetClass() const { return class_; }
  EObjectFlags GetFlags() const { return flags_; }
  bool HasAllFlags(EObjectFlags flags) const { return (flags_ & flags) == flags; }
  // The outermost object: the package the object is in.
  UPackage* GetOutermost() const;
  bool IsA(const UClass* cls) const;

private:
  friend struct FObjectSystemAccess;  // the object system's start-up sets outer and class
  FName name_;
  UObject* outer_;
  UClass* class_;
  EObjectFlags flags_;
};

// A package: the outermost object of every other object.
class COREUOBJECT_API UPackage : public UObject {
public:
  using Super = UObject;
  using ThisClass = UPackage;
  explicit UPackage(const FObjectInitializer& initializer) : UObject(initializer) {}
  static UClass* StaticClass();
};

// The package of objects that are not saved ("/Engine/Transient").
COREUOBJECT_API UPackage* GetTransientPackage();
// The package of that name, made on first use.
COREUOBJECT_API UPackage* CreatePackage(const TCHAR* name);
// Whether the object system is up (objects can be made and found).
COREUOBJECT_API bool UObjectInitialized();
