#pragma once
// The decoder's log page; for now a page without rows, until its own build
// replaces this file.
#include "control-program/shell/base_panel.h"

class VemoLogPanel : public BasePanel {
public:
    using BasePanel::BasePanel;
    void CreatePage() override {}
};
