// Tollmere: the operator's control program.
#include "control-program/shell/main_app.h"

wxIMPLEMENT_APP(MainApp);
