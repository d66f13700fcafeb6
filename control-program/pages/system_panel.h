#pragma once
// The system page; for now a page without rows, until its own build
// replaces this file.
#include "control-program/shell/base_panel.h"

class SystemPanel : public BasePanel {
public:
    using BasePanel::BasePanel;
    void CreatePage() override {}
};
