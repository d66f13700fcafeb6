#pragma once
// Typed setters, the menu command dispatcher and the status texts through
// which the control port and the front panel change and read the encoder.
#include <cstddef>

void SetBufferTime(double seconds);
void SetDecoderIP(int second, const char* text);
void SetUdpPort(int port, int second);
int SetMaxIFrameDistance(int n);
int GetMaxIFrameDistance();
int GetResolutionMode();
int LoadPreset(int n);
int SavePreset(int n);

void ExecuteMenuCommand(int command);

int FormatStatusHtml(char* buffer, size_t size);
int FormatInputStatus(char* buffer, size_t size);

// Prepares the front-panel menu tree (again harmless: every step finds
// its items by number).
void LcdMenuInit();
void DumpThreadsAndHandles();
