#pragma once
// Small window services the pages share: the dark-mode level of the
// desktop's text colour and copying a text to the clipboard.
#include <string>

// m - 127 for the largest component m of the window-text colour when m is
// above 127, else 0; computed once. Above 0: light text on a dark background.
int DarkModeLevel();
// The level of one colour's components (the computation itself).
int DarkModeLevelOf(unsigned char red, unsigned char green, unsigned char blue);
// 0 when the clipboard took the text, -1 when it could not be opened.
int CopyTextToClipboard(const std::string& text);
