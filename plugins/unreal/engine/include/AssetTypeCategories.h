/*
 * Asset menu categories as single bits, so several can be combined in one mask.
 */
#pragma once

namespace EAssetTypeCategories {
enum Type {
  None = 0,
  Basic = 1 << 0,
  Animation = 1 << 1,
  Materials = 1 << 2,
  Sounds = 1 << 3,
  Physics = 1 << 4,
  UI = 1 << 5,
  Misc = 1 << 6,
  Gameplay = 1 << 7,
  Blueprint = 1 << 8,
  Media = 1 << 9,
  Textures = 1 << 10,
};
}
