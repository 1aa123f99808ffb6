#pragma once
// Loading the configuration at start-up, with what a missing CONFIG.QVL
// shows, logs and ends with. The records themselves: config_record.h.

#include "common/config_record.h"

// Reads CONFIG.QVL (unchecked: a failure stays pending for the caller's next
// checked step). A missing CONFIG.QVL shows and logs language line 315 and
// ends with errorlevel 2.
void LoadConfiguration();
