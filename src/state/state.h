#pragma once
// The collector state: what earlier runs already sent, as a value, as the
// state file's text, as lines of its log, and the store that reads and
// writes them.

#include "state/state_log.h"
#include "state/state_paths.h"
#include "state/state_store.h"
#include "state/state_text.h"
#include "state/state_value.h"
