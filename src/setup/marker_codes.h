// What the marker keys of setup.txt mean: the events' names and which codes go out.
#pragma once

#include <cstdint>
#include <string>

#include "model/records.h"

// The setup's spelling of an event ("title", "blank", ...).
const char* MarkerEventName(MarkerEvent event);
// The event `token` spells; false for none.
bool MarkerEventOf(const std::string& token, MarkerEvent* event);
// What goes out for a code as the setup gives it: 1 to 255 that byte, anything else nothing (0).
uint8_t MarkerCodeOf(int32_t value);
// The stimulus code of the groups named `name`: their markerGroup line nearest the top, else
// markerCode stimulus (as read; MarkerCodeOf says what goes out).
int32_t GroupMarkerCode(const Setup& setup, const std::string& name);
