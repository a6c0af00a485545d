/*
 * Appends a time-stamped entry to the history array inside the state and trims that array from the
 * front.
 */
#include "agent/state_rules/edit_history.h"

#include <utility>

#include "agent/core/time_stamps.h"
#include "agent/schema/project_state.h"

namespace agent::state_rules {

void add_edit_history(Json& state, std::string_view action, Json details) {
  Json& history = json_array_at(state, schema::state_key::EDIT_HISTORY);
  Json entry = Json::object();
  entry["action"] = action;
  entry["details"] = std::move(details);
  entry["edited_at"] = utc_now();
  history.push_back(std::move(entry));
  // At 501 entries, 501 - 500 = 1 is erased; the check keeps the unsigned subtraction from
  // wrapping.
  if (history.size() > EDIT_HISTORY_LIMIT) {
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - EDIT_HISTORY_LIMIT));
  }
}

}  // namespace agent::state_rules
