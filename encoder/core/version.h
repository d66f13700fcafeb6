#pragma once

// version number = n / 1000; full text "%1.3f.%02u.%s.CDIMON", short "%1.0f.%02u.%s".
void SetVersion(unsigned n);
float GetVersionNumber();
const char* GetVersionText();
const char* GetVersionShort();
// The build identity text printed before the version ("-v").
const char* BuildIdentityText();
