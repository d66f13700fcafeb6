/*
 * Declares the editor factory for output assets: its constructor sets the class and creation
 * flags, FactoryCreateNew makes the object, and the const overrides place it in the new-asset
 * menu.
 */
#pragma once

#include "CoreMinimal.h"
#include "Factories/Factory.h"
#include "UObject/ObjectMacros.h"

#include "VarnockOutputFactory.generated.h"

/**
 * Implements a factory for UVarnockOutput objects.
 */
UCLASS(hidecategories = Object)
class UVarnockOutputFactory : public UFactory {
  /* Expands by its position in this header, so the generated header must be made anew after an
     edit that moves it. */
  GENERATED_BODY()

public:
  UVarnockOutputFactory(const FObjectInitializer& ObjectInitializer);

  UObject* FactoryCreateNew(UClass* InClass, UObject* InParent, FName InName, EObjectFlags Flags, UObject* Context,
                            FFeedbackContext* Warn) override;
  uint32 GetMenuCategories() const override;
  bool ShouldShowInNewMenu() const override;
};
