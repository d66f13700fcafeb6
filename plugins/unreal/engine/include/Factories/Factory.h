#pragma once
#include "CoreMinimal.h"
#include "Misc/FeedbackContext.h"
#include "UObject/Class.h"

// The editor's asset factory: which class it makes and how it shows in the
// new-asset menu.
class UNREALED_API UFactory : public UObject {
public:
  using Super = UObject;
  using ThisClass = UFactory;
  explicit UFactory(const FObjectInitializer& initializer)
      : UObject(initializer), bCreateNew(0), bEditAfterNew(0), bEditorImport(0), bText(0) {}
  static UClass* StaticClass();

  virtual UObject* FactoryCreateNew(UClass* inClass, UObject* inParent, FName inName, EObjectFlags flags,
                                    UObject* context, FFeedbackContext* warn);
  virtual uint32 GetMenuCategories() const;
  virtual bool ShouldShowInNewMenu() const;

  UClass* SupportedClass = nullptr;
  uint32 bCreateNew : 1;
  uint32 bEditAfterNew : 1;
  uint32 bEditorImport : 1;
  uint32 bText : 1;
};
