/*
 * Takes fifteen new event types from wxWidgets during static initialisation and names four of
 * them; the names are references into the array, so each stays equal to its slot.
 */
#include "control-program/shell/control_events.h"

const wxEventType ControlEventTypes[kControlEventTypeCount] = {
    wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(),
    wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(),
    wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType(), wxNewEventType()};

const wxEventType& PageTextEventType = ControlEventTypes[0];
const wxEventType& MessageEventType = ControlEventTypes[1];
const wxEventType& DoneEventType = ControlEventTypes[2];
const wxEventType& PageDataEventType = ControlEventTypes[3];
