#pragma once
#include "Styling/SlateBrush.h"

// A brush of an image file, with the engine's defaults: white tint, no
// tiling, full colour.
struct SLATECORE_API FSlateImageBrush : FSlateBrush {
  FSlateImageBrush(const FString& imageName, const FVector2D& imageSize,
                   const FLinearColor& tint = FLinearColor(1.0f, 1.0f, 1.0f, 1.0f),
                   ESlateBrushTileType::Type tiling = ESlateBrushTileType::NoTile,
                   ESlateBrushImageType::Type imageType = ESlateBrushImageType::FullColor)
      : FSlateBrush(FName(imageName), imageSize, tint, tiling, imageType) {}
};
