// The project's edit history: one entry per change the teacher made to the
// editable records (on screen, by confirming an AI extraction or a grade
// report), newest last.
#pragma once

#include <cstddef>
#include <string_view>

#include "agent/core/json.h"

namespace agent::state_rules {

// The edit history keeps the newest entries only.
inline constexpr size_t EDIT_HISTORY_LIMIT = 500;

// Appends {action, details, edited_at: now} to the state's `edit_history`
// and drops the oldest entries beyond EDIT_HISTORY_LIMIT.
void add_edit_history(Json& state, std::string_view action, Json details);

}  // namespace agent::state_rules
