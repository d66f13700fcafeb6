#pragma once
// The front panel's item texts, actions and presets. They read and change
// the encoder through the program layer's setters, so they build into the
// program layer (encoder/CMakeLists.txt); the tables and the display layer
// are in front_panel.h.

// The status text of an item number (an empty text when it has none). With
// no buffer or size 0 a process-wide buffer of 1024 bytes is used.
const char* LcdMenuItemText(int id, char* buffer, int size);
// Runs the action of an item number; returns 0.
int Encoder_LCD_PerfomAction(int n);
// The select callback: a preset slot selected this way always loads.
int LcdMenuSelectItem(int n);
// mode 0 load, 1 store, 2 delete preset n; returns 0.
int PresetCommandExecute(int mode, int n);
// Rewrites the preset slots for the mode; returns 0.
int PresetMenuRebuild(int mode);
int LcdPresetMode();
// The three addresses of the panel's address editor (actions 7002 to 7004).
unsigned LcdStoredAddress(int index);
