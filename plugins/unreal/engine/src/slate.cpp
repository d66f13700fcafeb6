// The stand-in engine's style sets and their registry.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "StandIn/EngineControl.h"
#include "Styling/SlateStyle.h"
#include "Styling/SlateStyleRegistry.h"

namespace {
// Holds named brushes in style sets and lets code find a set by name through a global registry. A
// set owns its brushes, but the registry keeps only a raw pointer to the set, so a set must be
// unregistered before it is destroyed. The registry has a lock; the brush list in a set has none.
std::atomic<int> liveStyleSets{0};

struct Registry {
  std::mutex lock;
  std::map<FName, const ISlateStyle*> byName;
};
Registry& Styles() {
  static Registry* registry = new Registry;
  return *registry;
}

// What the engine draws where a brush is missing.
const FSlateBrush& MissingImageBrush() {
  // Allocated once and never deleted, so the pointers GetBrush hands out for missing keys stay
  // valid.
  static const FSlateBrush* brush = new FSlateBrush(FName("Checkerboard"), FVector2D(16, 16), FLinearColor(1, 1, 1, 1),
                                                    ESlateBrushTileType::Both, ESlateBrushImageType::FullColor);
  return *brush;
}
}  // namespace

FSlateBrush::~FSlateBrush() = default;
ISlateStyle::~ISlateStyle() = default;

FSlateStyleSet::FSlateStyleSet(const FName& name) : name_(name) { liveStyleSets.fetch_add(1); }
FSlateStyleSet::~FSlateStyleSet() { liveStyleSets.fetch_sub(1); }

// Never returns null for an unknown key: the caller gets the shared checkerboard brush instead.
const FSlateBrush* FSlateStyleSet::GetBrush(const FName& key) const {
  for (const auto& [name, brush] : brushes_) {
    if (name == key) return brush.get();
  }
  return &MissingImageBrush();
}

// Takes ownership of the brush. Setting a key again deletes the brush held before, so pointers
// GetBrush returned for that key become invalid.
void FSlateStyleSet::Set(const FName& key, FSlateBrush* brush) {
  for (auto& [name, held] : brushes_) {
    if (name == key) {
      held.reset(brush);
      return;
    }
  }
  brushes_.emplace_back(key, std::unique_ptr<FSlateBrush>(brush));
}

std::vector<FName> FSlateStyleSet::GetBrushKeys() const {
  std::vector<FName> keys;
  for (const auto& entry : brushes_) keys.push_back(entry.first);
  return keys;
}

int FSlateStyleSet::LiveCount() { return liveStyleSets.load(); }

void FSlateStyleRegistry::RegisterSlateStyle(const ISlateStyle& style) {
  std::lock_guard<std::mutex> hold(Styles().lock);
  // emplace keeps the first set under a name. Registering the same object again is silent; a
  // different object with that name is reported and not stored.
  auto [it, added] = Styles().byName.emplace(style.GetStyleSetName(), &style);
  if (!added && it->second != &style) {
    std::fprintf(stderr, "Ensure condition failed: style set '%s' is already registered\n",
                 *style.GetStyleSetName().ToString());
  }
}

void FSlateStyleRegistry::UnRegisterSlateStyle(const ISlateStyle& style) {
  std::lock_guard<std::mutex> hold(Styles().lock);
  auto it = Styles().byName.find(style.GetStyleSetName());
  // The address must match too, so a set whose registration was refused cannot remove the one that
  // holds its name.
  if (it != Styles().byName.end() && it->second == &style) Styles().byName.erase(it);
}

const ISlateStyle* FSlateStyleRegistry::FindSlateStyle(const FName& name) {
  std::lock_guard<std::mutex> hold(Styles().lock);
  auto it = Styles().byName.find(name);
  return it == Styles().byName.end() ? nullptr : it->second;
}

namespace StandInEngine {
void ClearStyleRegistry() {
  std::lock_guard<std::mutex> hold(Styles().lock);
  Styles().byName.clear();
}
}  // namespace StandInEngine
