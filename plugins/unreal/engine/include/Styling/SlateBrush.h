/*
 * Defines the base brush and its tiling and image kinds. The constructor fills in everything;
 * afterwards the resource name has only a getter, while size, tint, tiling and kind stay open to
 * change.
 */
#pragma once
#include "CoreMinimal.h"

namespace ESlateBrushTileType {
enum Type { NoTile, Horizontal, Vertical, Both };
}
namespace ESlateBrushImageType {
enum Type { NoImage, FullColor, Linear, Vector };
}

// How Slate draws one image: its resource (the image file), size, tint,
// tiling and kind.
struct SLATECORE_API FSlateBrush {
  FSlateBrush(const FName& resourceName, const FVector2D& imageSize, const FLinearColor& tint,
              ESlateBrushTileType::Type tiling, ESlateBrushImageType::Type imageType)
      : ImageSize(imageSize), TintColor(tint), Tiling(tiling), ImageType(imageType), resourceName_(resourceName) {}
  // Virtual because style sets own derived brushes through pointers to this base.
  virtual ~FSlateBrush();
  FName GetResourceName() const { return resourceName_; }

  FVector2D ImageSize;
  FLinearColor TintColor;
  ESlateBrushTileType::Type Tiling;
  ESlateBrushImageType::Type ImageType;

private:
  FName resourceName_;
};
