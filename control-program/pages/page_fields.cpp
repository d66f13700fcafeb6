/*
 * Carries the settings pages from preset fields to bindings, layout and polled answers. A page
 * gets its fields and bindings here, builds its controls, lays out the column and starts one
 * watch, whose events ReceivedResults unpacks. Pages read the answers by position, so the order of
 * the lists given to StartSettingsWatch decides where each answer stands.
 */
#include "control-program/pages/page_fields.h"

#include <wx/sizer.h>

#include "control-program/shell/base_panel.h"
#include "control-program/shell/field_queries.h"

#include "control-program/shell/page_data.h"
#include "control-program/shell/prints.h"

FieldList GroupFields(const char* name) {
    const auto& names = FieldGroupNames();
    const auto it = names.find(name);
    if (it == names.end()) return {};
    std::unique_ptr<FieldList> list = FieldListForGroups(it->second);
    // Copies the list out before the unique_ptr frees it. Only pointers are copied, so the fields
    // themselves must outlive the lists and bindings.
    return list ? *list : FieldList{};
}

FieldBindings BindingsOf(const FieldList& fields, bool labelById) {
    FieldBindings bindings;
    for (PresetField* f : fields) bindings.emplace_back(labelById ? f->fieldId : f->label, f, nullptr);
    return bindings;
}

EncResultList* ReceivedResults(wxEvent& event, const char* page) {
    Level2Printf("## receive: %s[%d] at(%p)\n", page, event.GetId(), static_cast<void*>(&event));
    auto* data = dynamic_cast<PageDataEvent*>(&event);
    if (data == nullptr) {
        Level1Printf("## NOT PageData Event??: %s[%d] of [%d] at(%p)\n", page, event.GetId(), event.GetEventType(),
                     static_cast<void*>(&event));
        return nullptr;
    }
    EncResultList* results = data->Results();
    if (results) Level2Printf("count:%d\n", static_cast<int>(results->Count()));
    return results;
}

void LayOutSettingsPage(BasePanel& page, wxSizer* column) {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 0, wxLEFT | wxTOP, 8);
    page.SetSizer(outer);
    page.FitInside();
    page.SetScrollRate(8, 8);
}

EncWatch* StartSettingsWatch(BasePanel& page, const std::vector<const FieldList*>& lists, int& id) {
    auto* watch = new EncWatch(0, 1000);
    watch->verbose = 1;
    watch->abortOnFailure = 1;
    // The lists are needed only during this call, so a page may pass a local one, as NetworkPanel
    // does.
    for (const FieldList* list : lists) AddFieldQueries(watch->commands, list);
    id = wxWindow::NewControlId();
    page.StartWatch(watch, id, PageDataEventType, 0, false);
    return watch;
}

void SettingsPageDone(BasePanel& page) {
    Level3Printf("Done\n");
    page.StartWatches();
}
