#pragma once
// The "unit-test" switch: the two escaping routines on fixed texts, printed.
void RunEscapeSelfTest();
// Prints the name, version and a text-art logo.
void PrintVersionBanner();
// The console a Windows build opens; here only its line.
void OpenDebugConsole();
