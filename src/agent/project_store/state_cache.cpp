#include "agent/project_store/state_cache.h"

#include <algorithm>

namespace agent {

std::shared_ptr<const Json> StateCache::find(std::string_view project_id, const platform::FileIdentity& identity) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = entries_.find(project_id);
  if (it == entries_.end()) return nullptr;
  if (!(it->second.identity == identity)) {
    bytes_ -= it->second.bytes;
    entries_.erase(it);
    return nullptr;
  }
  it->second.last_used = ++clock_;
  return it->second.state;
}

std::shared_ptr<Json> StateCache::take(std::string_view project_id, const platform::FileIdentity& identity,
                                       std::shared_ptr<const StateTexts>* texts) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (texts) texts->reset();
  auto it = entries_.find(project_id);
  if (it == entries_.end()) return nullptr;
  std::shared_ptr<Json> state = it->second.identity == identity ? std::move(it->second.state) : nullptr;
  if (state && texts) *texts = std::move(it->second.texts);
  bytes_ -= it->second.bytes;
  entries_.erase(it);
  return state;
}

void StateCache::keep(std::string_view project_id, const platform::FileIdentity& identity,
                      std::shared_ptr<Json> state, std::shared_ptr<const StateTexts> texts) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = entries_.find(project_id);
  if (it != entries_.end()) {
    bytes_ -= it->second.bytes;
    entries_.erase(it);
  }
  uint64_t bytes = identity.size;
  if (texts) {
    for (const auto& [key, text] : *texts) bytes += key.size() + text->stored.size() + text->compact.size();
  }
  if (limits_.max_states == 0 || bytes > limits_.max_bytes) return;
  entries_.emplace(std::string(project_id), Entry{identity, std::move(state), std::move(texts), bytes, ++clock_});
  bytes_ += bytes;
  trim_locked();
}

void StateCache::drop(std::string_view project_id) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = entries_.find(project_id);
  if (it == entries_.end()) return;
  bytes_ -= it->second.bytes;
  entries_.erase(it);
}

void StateCache::set_limits(StateCacheLimits limits) {
  std::lock_guard<std::mutex> guard(mutex_);
  limits_ = limits;
  trim_locked();
}

size_t StateCache::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.size();
}

void StateCache::trim_locked() {
  while (!entries_.empty() && (entries_.size() > limits_.max_states || bytes_ > limits_.max_bytes)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    });
    bytes_ -= oldest->second.bytes;
    entries_.erase(oldest);
  }
}

}  // namespace agent
