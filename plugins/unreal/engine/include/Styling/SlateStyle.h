#pragma once
#include <memory>
#include <vector>

#include "Styling/ISlateStyle.h"

// A named set of brushes whose image files lie under one content root.
class SLATECORE_API FSlateStyleSet : public ISlateStyle {
public:
  explicit FSlateStyleSet(const FName& name);
  ~FSlateStyleSet() override;

  const FName& GetStyleSetName() const override { return name_; }
  const FSlateBrush* GetBrush(const FName& key) const override;

  void SetContentRoot(const FString& root) { contentRoot_ = root; }
  const FString& GetContentRootDir() const { return contentRoot_; }
  // The content root joined with a relative path, and the extension.
  FString RootToContentDir(const FString& relativePath, const TCHAR* extension) const {
    return (contentRoot_ / relativePath) + extension;
  }
  // Adds a brush under a key; the set owns it.
  void Set(const FName& key, FSlateBrush* brush);

  // The keys in the order they were added (the stand-in's way for tests to
  // see the whole set).
  std::vector<FName> GetBrushKeys() const;
  // How many style sets exist (made and not yet deleted).
  static int LiveCount();

private:
  FName name_;
  FString contentRoot_;
  std::vector<std::pair<FName, std::unique_ptr<FSlateBrush>>> brushes_;
};
