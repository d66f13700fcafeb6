// The editor module as the engine sees it: loaded from its library, made by
// InitializeModule, started and shut down; its factory found by class path.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <memory>
#include <string>
#include <vector>

#include "AssetTypeCategories.h"
#include "DerivedVarnockOutput.h"
#include "Factories/Factory.h"
#include "Modules/ModuleInterface.h"
#include "StandIn/EngineControl.h"
#include "Styling/SlateStyle.h"
#include "Styling/SlateStyleRegistry.h"
#include "VarnockOutput.h"
#include "platform/dynlib.h"

namespace {

const std::string kPluginsDir = QV_UNREAL_PLUGINS_DIR;  // ends with "/"
// Built from kPluginsDir, which must stay above it: constants in one file are initialised in the
// order they are written.
const std::string kContentRoot = kPluginsDir + "Media/CorvastelVarnock/Resources/";

using InitializeModuleFn = IModuleInterface* (*)();

// The library and its entry point are shared by all tests, while each test makes its own module
// object. The engine's state is global to the process, so SetUp puts it into a known condition and
// TearDown does so again for whatever runs next.
class EditorModule : public ::testing::Test {
protected:
  // Loaded once and never freed, as the engine keeps a module's code while
  // its objects live.
  static void SetUpTestSuite() {
    // A failed ASSERT leaves just this function and the tests would still run. That is why SetUp
    // checks initialize_ again: a fatal failure there skips the test body.
    library_ = plat::LibraryLoad(QV_UNREAL_EDITOR_MODULE);
    ASSERT_NE(library_, nullptr) << plat::LibraryError();
    initialize_ = reinterpret_cast<InitializeModuleFn>(plat::LibrarySymbol(library_, "InitializeModule"));
    ASSERT_NE(initialize_, nullptr);
  }

  void SetUp() override {
    ASSERT_NE(initialize_, nullptr);
    StandInEngine::SetEnginePluginsDir(FString(kPluginsDir));
    StandInEngine::SetUObjectInitialized(true);
    StandInEngine::ClearEngineExitRequest();
    StandInEngine::ClearStyleRegistry();
  }

  void TearDown() override {
    StandInEngine::ClearStyleRegistry();
    StandInEngine::SetUObjectInitialized(true);
    StandInEngine::ClearEngineExitRequest();
  }

  // The caller owns the module that the entry point returns. Its code lies in the library, which
  // therefore has to stay loaded until the object is deleted.
  static std::unique_ptr<IModuleInterface> NewModule() { return std::unique_ptr<IModuleInterface>(initialize_()); }

  static const FSlateStyleSet* RegisteredStyle() {
    // Null means either that nothing is registered under the name or that what is registered is
    // not an FSlateStyleSet.
    return dynamic_cast<const FSlateStyleSet*>(FSlateStyleRegistry::FindSlateStyle("VarnockStyle"));
  }

  static UFactory* FactoryDefault() {
    // The class is found by its path, without a header of the editor module, and its default
    // object serves as the factory. Null when the class is not registered.
    UClass* cls = UClass::Find("/Script/VarnockEditor.VarnockOutputFactory");
    return cls ? static_cast<UFactory*>(cls->GetDefaultObject()) : nullptr;
  }

  static inline plat::Library library_ = nullptr;
  static inline InitializeModuleFn initialize_ = nullptr;
};

TEST_F(EditorModule, StartupRegistersTheStyleSetWithTheIconAndThumbnailBrushes) {
  // The engine's plug-in folder with and without its trailing separator.
  for (std::string plugins : {kPluginsDir, kPluginsDir.substr(0, kPluginsDir.size() - 1)}) {
    SCOPED_TRACE(plugins);
    // The folder has to be set before StartupModule, which works out the content root from it.
    // Both spellings must give the same root, with one separator between the parts.
    StandInEngine::SetEnginePluginsDir(FString(plugins));
    auto module = NewModule();
    module->StartupModule();

    const FSlateStyleSet* style = RegisteredStyle();
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->GetContentRootDir().Str(), kContentRoot);
    std::vector<FName> keys = style->GetBrushKeys();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], FName("ClassThumbnail.VarnockOutput"));
    EXPECT_EQ(keys[1], FName("ClassIcon.VarnockOutput"));
    for (const FName& key : keys) {
      SCOPED_TRACE(*key.ToString());
      const FSlateBrush* brush = style->GetBrush(key);
      // Both brushes use the same image file; their names are what tells them apart.
      EXPECT_EQ(brush->GetResourceName().ToString().Str(), kContentRoot + "icon128.png");
      EXPECT_EQ(brush->ImageSize, FVector2D(128, 128));
      EXPECT_EQ(brush->TintColor, FLinearColor(1, 1, 1, 1));
      EXPECT_EQ(brush->Tiling, ESlateBrushTileType::NoTile);
      EXPECT_EQ(brush->ImageType, ESlateBrushImageType::FullColor);
    }
    module->ShutdownModule();
    EXPECT_EQ(RegisteredStyle(), nullptr);
  }
}

TEST_F(EditorModule, TheBuiltIconIsA128By128Image) {
  std::vector<unsigned char> pixels;
  unsigned width = 0, height = 0;
  // lodepng returns 0 on success and gives 4 bytes a pixel, red, green, blue and alpha, row by row
  // from the top. Index 3 is thus the alpha of the first pixel, and (64 * 128 + 64) * 4 + 3 =
  // 33027 the alpha in the middle.
  ASSERT_EQ(lodepng::decode(pixels, width, height, kContentRoot + "icon128.png"), 0u);
  EXPECT_EQ(width, 128u);
  EXPECT_EQ(height, 128u);
  // Drawn, not blank: the corners are transparent, the middle is not.
  EXPECT_EQ(pixels[3], 0);
  EXPECT_EQ(pixels[(64 * 128 + 64) * 4 + 3], 255);
}

// Either condition alone is enough to make ShutdownModule leave the registry untouched, and the
// set then stays registered.
TEST_F(EditorModule, ShutdownUnregistersOnlyWhileTheObjectSystemIsUpAndNoExitIsRequested) {
  struct Case {
    const char* name;
    bool objectSystemUp;
    bool exitRequested;
    bool stillRegistered;
  };
  for (const Case& c : {Case{"running editor", true, false, false}, Case{"engine exit", true, true, true},
                        Case{"object system gone", false, false, true}}) {
    SCOPED_TRACE(c.name);
    auto module = NewModule();
    module->StartupModule();
    // The state changes after the start, so it is the shutdown that has to look at it; a value
    // remembered from StartupModule would be out of date.
    StandInEngine::SetUObjectInitialized(c.objectSystemUp);
    if (c.exitRequested) RequestEngineExit(TEXT("test"));
    module->ShutdownModule();
    EXPECT_EQ(RegisteredStyle() != nullptr, c.stillRegistered);
    // The set goes with the module object; the registry must not keep it.
    StandInEngine::ClearStyleRegistry();
    // SetUp runs once for the whole test and not for each case, so the state is put back here
    // before the next round starts its module.
    StandInEngine::SetUObjectInitialized(true);
    StandInEngine::ClearEngineExitRequest();
  }
}

TEST_F(EditorModule, DeletingTheModuleDeletesItsStyleSet) {
  // The count covers the whole process, so the test compares with the number before instead of
  // expecting 0 or 1.
  int before = FSlateStyleSet::LiveCount();
  auto module = NewModule();
  module->StartupModule();
  EXPECT_EQ(FSlateStyleSet::LiveCount(), before + 1);
  module->ShutdownModule();
  module.reset();
  EXPECT_EQ(FSlateStyleSet::LiveCount(), before);
}

TEST_F(EditorModule, ASecondStartupReplacesTheRegisteredSet) {
  int before = FSlateStyleSet::LiveCount();
  auto module = NewModule();
  module->StartupModule();
  // The two pointers are not compared with each other, since the second set may be given the
  // address of the freed first one.
  const FSlateStyleSet* first = RegisteredStyle();
  module->StartupModule();
  const FSlateStyleSet* second = RegisteredStyle();
  ASSERT_NE(second, nullptr);
  // One set alive, and the registry holds that one (a freed set there would
  // be read here, under the sanitiser).
  EXPECT_EQ(FSlateStyleSet::LiveCount(), before + 1);
  EXPECT_EQ(second->GetBrush("ClassIcon.VarnockOutput")->GetResourceName().ToString().Str(), kContentRoot + "icon128.png");
  (void)first;
  module->ShutdownModule();
  EXPECT_EQ(RegisteredStyle(), nullptr);
}

TEST_F(EditorModule, ShutdownWithoutStartupTouchesNothing) {
  // This set has the module's name but belongs to someone else. A shutdown that unregistered by
  // name without having started would remove it.
  FSlateStyleSet other("VarnockStyle");
  FSlateStyleRegistry::RegisterSlateStyle(other);
  auto module = NewModule();
  module->ShutdownModule();
  EXPECT_EQ(FSlateStyleRegistry::FindSlateStyle("VarnockStyle"), &other);
}

TEST_F(EditorModule, ReportsItsLifecycleAnswersAndIgnoresTheLoadCallbacks) {
  auto module = NewModule();
  module->StartupModule();
  const FSlateStyleSet* style = RegisteredStyle();
  module->PreUnloadCallback();
  module->PostLoadCallback();
  // The same pointer is still registered, so the two callbacks neither removed the set nor built a
  // new one.
  EXPECT_EQ(RegisteredStyle(), style);
  EXPECT_TRUE(module->SupportsDynamicReloading());
  EXPECT_TRUE(module->SupportsAutomaticShutdown());
  EXPECT_FALSE(module->IsGameModule());
  module->ShutdownModule();
}

// No module object is made here, because the category exists as soon as the library is loaded.
// With Log at run time and All at compile time, the more verbose messages are compiled in but stay
// off until someone turns them on.
TEST_F(EditorModule, DeclaresItsLogCategory) {
  const FLogCategoryBase* category = FLogCategoryBase::Find("LogVarnockEditor");
  ASSERT_NE(category, nullptr);
  EXPECT_EQ(category->GetVerbosity(), ELogVerbosity::Log);
  EXPECT_EQ(category->GetCompileTimeVerbosity(), ELogVerbosity::All);
}

// Loading the library registers the class, so neither InitializeModule nor StartupModule is called
// first.
TEST_F(EditorModule, TheFactoryClassIsRegisteredWhenTheModuleIsLoaded) {
  UClass* cls = UClass::Find("/Script/VarnockEditor.VarnockOutputFactory");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->GetName().Str(), "VarnockOutputFactory");
  // The outer of a class is the package of its module, so the factory belongs to the editor module
  // while the class it makes, checked at the end, belongs to VarnockCore.
  EXPECT_EQ(cls->GetOuter()->GetName().Str(), "/Script/VarnockEditor");
  EXPECT_EQ(cls->GetSuperClass(), UFactory::StaticClass());
  EXPECT_TRUE(cls->IsChildOf(UObject::StaticClass()));
  EXPECT_EQ(cls->GetMetaData("ToolTip").Str(), "Implements a factory for UVarnockOutput objects.");

  UFactory* factory = FactoryDefault();
  ASSERT_NE(factory, nullptr);
  EXPECT_TRUE(factory->HasAllFlags(RF_ClassDefaultObject));
  EXPECT_EQ(factory->SupportedClass, UVarnockOutput::StaticClass());
  EXPECT_TRUE(factory->bCreateNew);
  EXPECT_TRUE(factory->bEditAfterNew);
  // The category is checked as a number and as the enum value, so a changed enum shows up as well
  // as a changed factory.
  EXPECT_EQ(factory->GetMenuCategories(), 512u);
  EXPECT_EQ(factory->GetMenuCategories(), static_cast<uint32>(EAssetTypeCategories::Media));
  EXPECT_TRUE(factory->ShouldShowInNewMenu());
  EXPECT_EQ(UVarnockOutput::StaticClass()->GetOuter()->GetName().Str(), "/Script/VarnockCore");
}

TEST_F(EditorModule, FactoryCreatesAnObjectOfTheGivenClassInTheParent) {
  UFactory* factory = FactoryDefault();
  ASSERT_NE(factory, nullptr);
  UPackage* package = CreatePackage(TEXT("/Game/Outputs"));
  // The flags are compared as a whole below, so the factory may neither add one nor lose one.
  const EObjectFlags flags = RF_Public | RF_Standalone | RF_Transactional;
  struct Case {
    const char* name;
    UClass* cls;
    UObject* parent;
    UObject* expectedOuter;
  };
  for (const Case& c : {Case{"output in a package", UVarnockOutput::StaticClass(), package, package},
                        Case{"derived class", UDerivedVarnockOutput::StaticClass(), package, package},
                        Case{"no parent", UVarnockOutput::StaticClass(), nullptr, GetTransientPackage()}}) {
    SCOPED_TRACE(c.name);
    // The object must be of the class passed in, not of the factory's SupportedClass, or a
    // project's derived class would be lost. Without a parent it goes into the transient package.
    UObject* made = factory->FactoryCreateNew(c.cls, c.parent, "MyOutput", flags, package, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetClass(), c.cls);
    EXPECT_TRUE(made->IsA(UVarnockOutput::StaticClass()));
    EXPECT_EQ(made->GetName().Str(), "MyOutput");
    EXPECT_EQ(made->GetOuter(), c.expectedOuter);
    EXPECT_EQ(made->GetFlags(), flags);
  }
}

TEST_F(EditorModule, FactoryStopsAtTheEngineClassCheckForAnotherClass) {
  // In this style the child process starts the test program afresh for each death check instead of
  // just forking, which suits a process that may have other threads. SetUpTestSuite therefore runs
  // in the child too.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UFactory* factory = FactoryDefault();
  ASSERT_NE(factory, nullptr);
  EXPECT_DEATH(factory->FactoryCreateNew(nullptr, nullptr, "MyOutput", RF_Public, nullptr, nullptr),
               "Assertion failed: cls");
  // UObject is a base of UVarnockOutput, not a child, so the check has to refuse it. The pattern
  // is a regular expression and stops before the bracket, which would have a meaning of its own
  // there.
  EXPECT_DEATH(factory->FactoryCreateNew(UObject::StaticClass(), nullptr, "MyOutput", RF_Public, nullptr, nullptr),
               "Assertion failed: cls->IsChildOf");
}

}  // namespace
