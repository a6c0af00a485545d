// StateCache: parsed project states kept in memory between requests, so that
// a request does not read and parse a document of many megabytes that the
// agent itself wrote a moment ago.
//
// An entry is only ever used for the very file it was made from: it carries
// the state file's identity (file, size, time stamp) as read or written, and
// a lookup with any other identity misses and drops the entry. A state file
// changed or replaced behind the agent's back is therefore read again, never
// overwritten from a stale copy.
//
// The cache is bounded by a number of states and by the sum of their state
// files' sizes; beyond either, the entries used longest ago are dropped, and
// a state larger than the byte budget is not kept at all. Request threads
// may share it. Entries are handed out shared and read-only; a writer that
// holds the project's lock may instead take an entry out (take), change it
// in place when nobody else holds it, and keep it again after its save.
//
// Beside a state, an entry may hold the saved text of its top-level members
// (StateTexts), so that the next save of a change that leaves a member alone
// copies that member's text instead of serialising it again. The texts count
// towards the byte budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/core/json.h"
#include "agent/platform/file_identity.h"

namespace agent {

// The saved text of one top-level member of a state: its value as it stands
// inside the stored document (indented one level, dump_stored_member) and in
// compact form.
struct MemberText {
  std::string stored;
  std::string compact;
  // For a member holding tables (analysis_results): where each row's text
  // lies in `stored` (see stored_tables_member); empty otherwise.
  TableRowSpans rows;
};
// By member key, shared (a save that keeps a member copies the pointer).
// Only ever for the very state it is kept with.
using StateTexts = std::map<std::string, std::shared_ptr<const MemberText>, std::less<>>;

struct StateCacheLimits {
  size_t max_states = 4;
  uint64_t max_bytes = 96ull << 20;  // state file bytes; a parsed state takes a few times more memory

  static StateCacheLimits disabled() { return {0, 0}; }
};

class StateCache {
 public:
  explicit StateCache(StateCacheLimits limits = {}) : limits_(limits) {}
  StateCache(const StateCache&) = delete;
  StateCache& operator=(const StateCache&) = delete;

  // The state kept for `project_id` if it was made from a file of exactly
  // `identity`; otherwise nullptr (and an entry of another identity is
  // dropped).
  std::shared_ptr<const Json> find(std::string_view project_id, const platform::FileIdentity& identity);

  // Removes and returns the entry for `project_id` if it was made from a
  // file of exactly `identity`; otherwise nullptr. When the pointer returned
  // is the only one left (use_count 1), the caller owns the state outright.
  // The member texts kept with it (or nullptr) are handed to `texts`.
  std::shared_ptr<Json> take(std::string_view project_id, const platform::FileIdentity& identity,
                             std::shared_ptr<const StateTexts>* texts = nullptr);

  // Keeps `state` as the content of the file of `identity`, replacing any
  // earlier entry of the project, then drops old entries beyond the limits.
  // `texts`, when given, must be the saved texts of members of this very
  // state.
  void keep(std::string_view project_id, const platform::FileIdentity& identity, std::shared_ptr<Json> state,
            std::shared_ptr<const StateTexts> texts = nullptr);

  // Forgets the project's entry (its file is being replaced or is gone).
  void drop(std::string_view project_id);

  void set_limits(StateCacheLimits limits);
  size_t size() const;

 private:
  struct Entry {
    platform::FileIdentity identity;
    std::shared_ptr<Json> state;
    std::shared_ptr<const StateTexts> texts;
    uint64_t bytes = 0;  // the file's size and the texts' sizes
    uint64_t last_used = 0;
  };
  void trim_locked();

  mutable std::mutex mutex_;
  StateCacheLimits limits_;
  std::map<std::string, Entry, std::less<>> entries_;
  uint64_t bytes_ = 0;
  uint64_t clock_ = 0;
};

}  // namespace agent
