#pragma once
// The encryption page; for now a page without rows, until its own build
// replaces this file.
#include "control-program/shell/base_panel.h"

class EncryptPanel : public BasePanel {
public:
    using BasePanel::BasePanel;
    void CreatePage() override {}
};
