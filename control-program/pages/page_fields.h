#pragma once
// Steps the settings pages share: a group's fields by its name, one binding
// per field, and the result list of a watch's event with the receive
// traces.
#include <wx/event.h>

#include <string>

#include "control-program/model/field_registry.h"
#include "control-program/shell/enc_cmd_list.h"
#include "control-program/shell/field_binding.h"

class BasePanel;
class EncWatch;
class wxSizer;

// The fields of the named group; empty for a name that is not a group.
FieldList GroupFields(const char* name);
// One binding per field, labelled with the field's label (or its id).
FieldBindings BindingsOf(const FieldList& fields, bool labelById = false);
// The event's result list, or null (not page data, or no answers); traces
// the receive, the count and a wrong event under the page's name.
EncResultList* ReceivedResults(wxEvent& event, const char* page);
// The page's column in the outer layout (8 pixels left and top), scrolled
// when the window is smaller.
void LayOutSettingsPage(BasePanel& page, wxSizer* column);
// The page's one watch: the lists' queries in order, verbose, the whole
// poll dropped on a failed answer, one poll at each start of the page's
// watches. id: the event id its results come with.
EncWatch* StartSettingsWatch(BasePanel& page, const std::vector<const FieldList*>& lists, int& id);
// The page's done step: "Done" and one more poll.
void SettingsPageDone(BasePanel& page);
