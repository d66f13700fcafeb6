#pragma once
#include <map>
#include <string>

#include "UObject/Object.h"

// What the header tool's registration says of a class.
struct FClassRegistration {
  const TCHAR* name;         // without its prefix: "VarnockOutputFactory"
  const TCHAR* packageName;  // "/Script/" and the module's name
  UClass* superClass;        // null for UObject alone
  const TCHAR* toolTip;      // the class comment
  UObject* (*construct)(const FObjectInitializer&);
};

// A class of engine objects: its name, package, super class, metadata and
// default object.
class COREUOBJECT_API UClass : public UObject {
public:
  using Super = UObject;
  UClass(const FObjectInitializer& initializer, const FClassRegistration& registration);
  static UClass* StaticClass();

  UClass* GetSuperClass() const { return super_; }
  // This class or one derived from it (a null class is derived from nothing).
  bool IsChildOf(const UClass* other) const;
  // The class's metadata ("ToolTip"), empty when absent.
  FString GetMetaData(const TCHAR* key) const;
  // The default object, made on first use with RF_ClassDefaultObject.
  UObject* GetDefaultObject();
  // Constructs an object of this class (the object system's part of NewObject).
  UObject* Construct(UObject* outer, FName name, EObjectFlags flags);

  // Registers a class (the header tool's generated code calls it once a
  // class, at load); the class under "<package>.<name>", or null.
  static UClass* Register(const FClassRegistration& registration);
  static UClass* Find(const TCHAR* path);

private:
  UClass* super_;
  UObject* (*construct_)(const FObjectInitializer&);
  std::map<std::string, FString> metadata_;
  UObject* default_ = nullptr;
};

template <class T>
T* GetDefault() {
  return static_cast<T*>(T::StaticClass()->GetDefaultObject());
}

// Makes an object of a class derived from T in an outer (the transient
// package when there is none) with a name and flags, in the engine's order
// of arguments; the class is checked as the engine checks it.
template <class T>
T* NewObject(UObject* outer, const UClass* cls, FName name = NAME_None, EObjectFlags flags = RF_NoFlags) {
  check(cls);
  check(cls->IsChildOf(T::StaticClass()));
  return static_cast<T*>(const_cast<UClass*>(cls)->Construct(outer ? outer : GetTransientPackage(), name, flags));
}

template <class T>
T* NewObject(UObject* outer = nullptr) {
  return NewObject<T>(outer, T::StaticClass());
}
