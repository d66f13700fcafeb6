#pragma once
// One settings field shown on a page: the field, the control that shows it
// and the texts around it.
#include <wx/window.h>

#include <array>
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
    // A first value the builder does not read, the hint's wrap width, the
    // control's width, the text control's style.
    std::array<int, 4> state{};
};

using FieldBindings = std::vector<FieldBinding>;
