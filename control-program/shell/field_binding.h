#pragma once
// One settings field shown on a page: the field, the control that shows it
// and the texts around it.
#include <wx/window.h>

#include <string>
#include <vector>

#include "control-program/model/preset_field.h"

struct FieldBinding {
    FieldBinding(std::string label, PresetField* field, wxWindow* control)
        : label(std::move(label)), field(field), control(control) {}
    std::string label;
    PresetField* field;
    wxWindow* control;  // owned by the page's window
    std::string hint;
    int unused = 0;      // a first value the builder does not read
    int hintWidth = 0;   // the hint's wrap width; 0 or less: 250
    int width = 0;       // a text or spin control's width; 0 or less: its own
    long style = 0;      // a text control's window style
};

using FieldBindings = std::vector<FieldBinding>;
