#pragma once
// User presets: copies of groups of settings under prefixed keys in the
// settings profile, in 40 numbered places, and the name of the settings in
// effect ("PresetCurrentName").

constexpr int kPresetCount = 40;
constexpr int kPresetEncoder = 1, kPresetNetwork = 2, kPresetInput = 4, kPresetMetadata = 8;

// Applies preset n (clamped to 0..39), or the built-in defaults for -1.
// 1 when applied, 0 when the preset is absent.
int ApplyPreset(int n);
// Stores the current settings as preset n (the current preset for a
// negative n; the first free place when that is none). With the name flag
// the place keeps its own name and groups, else the control port's pending
// name and groups are used. Returns 1.
int StorePreset(int n, int nameFlag);
void UpdateCurrentPresetName();
int CurrentPresetNumber();
// Test hook: forgets the preset applied last (as at start-up).
void PresetsResetForTest();
