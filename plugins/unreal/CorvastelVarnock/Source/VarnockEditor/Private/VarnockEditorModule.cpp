#include "Brushes/SlateImageBrush.h"
#include "CoreMinimal.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "Styling/SlateStyle.h"
#include "Styling/SlateStyleRegistry.h"
#include "UObject/Object.h"

DECLARE_LOG_CATEGORY_EXTERN(LogVarnockEditor, Log, All);
DEFINE_LOG_CATEGORY(LogVarnockEditor);

// The editor side of the output asset: its icon and thumbnail in the
// "VarnockStyle" style set (the asset factory registers itself with its
// class when this module's code is loaded).
class FVarnockEditorModule : public IModuleInterface {
public:
  virtual ~FVarnockEditorModule() { delete StyleSet; }

  virtual void StartupModule() override {
    // A second start-up replaces the set: the registry must not keep the
    // old one once it is deleted.
    ReleaseStyleSet();
    StyleSet = new FSlateStyleSet("VarnockStyle");
    StyleSet->SetContentRoot(FPaths::EnginePluginsDir() / TEXT("Media/CorvastelVarnock/Resources/"));
    const FVector2D Icon128(128.0, 128.0);
    StyleSet->Set("ClassThumbnail.VarnockOutput",
                  new FSlateImageBrush(StyleSet->RootToContentDir(TEXT("icon128"), TEXT(".png")), Icon128));
    StyleSet->Set("ClassIcon.VarnockOutput",
                  new FSlateImageBrush(StyleSet->RootToContentDir(TEXT("icon128"), TEXT(".png")), Icon128));
    FSlateStyleRegistry::RegisterSlateStyle(*StyleSet);
  }

  virtual void PreUnloadCallback() override {}
  virtual void PostLoadCallback() override {}

  virtual void ShutdownModule() override {
    // During engine exit, or once the object system is gone, the registry
    // is left alone; the set goes with the module object.
    if (StyleSet == nullptr || !UObjectInitialized() || IsEngineExitRequested()) {
      return;
    }
    FSlateStyleRegistry::UnRegisterSlateStyle(*StyleSet);
  }

  virtual bool SupportsDynamicReloading() override { return true; }
  virtual bool SupportsAutomaticShutdown() override { return true; }
  virtual bool IsGameModule() const override { return false; }

private:
  void ReleaseStyleSet() {
    if (StyleSet == nullptr) {
      return;
    }
    if (FSlateStyleRegistry::FindSlateStyle(StyleSet->GetStyleSetName()) == StyleSet) {
      FSlateStyleRegistry::UnRegisterSlateStyle(*StyleSet);
    }
    delete StyleSet;
    StyleSet = nullptr;
  }

  FSlateStyleSet* StyleSet = nullptr;
};

IMPLEMENT_MODULE(FVarnockEditorModule, VarnockEditor)
