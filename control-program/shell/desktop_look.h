#pragma once
// The toolkit's default font and window-text colour for the environment
// report and the status colours.
#include "control-program/shell/app_folders.h"

DesktopLook ToolkitLook();
