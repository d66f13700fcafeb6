#include "VarnockOutputFactory.h"

#include "AssetTypeCategories.h"
#include "VarnockOutput.h"

UVarnockOutputFactory::UVarnockOutputFactory(const FObjectInitializer& ObjectInitializer) : Super(ObjectInitializer) {
  SupportedClass = UVarnockOutput::StaticClass();
  bCreateNew = true;
  // The new asset opens in its editor at once, as a media asset is set up
  // right after it is made.
  bEditAfterNew = true;
}

UObject* UVarnockOutputFactory::FactoryCreateNew(UClass* InClass, UObject* InParent, FName InName, EObjectFlags Flags,
                                                 UObject* Context, FFeedbackContext* Warn) {
  return NewObject<UVarnockOutput>(InParent, InClass, InName, Flags);
}

uint32 UVarnockOutputFactory::GetMenuCategories() const { return EAssetTypeCategories::Media; }

bool UVarnockOutputFactory::ShouldShowInNewMenu() const { return true; }
