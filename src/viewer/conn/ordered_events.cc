/*
 * Keeps a vector of events sorted by key, beside a map from id to key. Positions are not stored:
 * each is found by a binary search that looks up the key of every event it probes, so an event in
 * the vector must have its key in the map whenever a search runs. Nothing here locks; Conn guards
 * its store with a mutex.
 */
#include "viewer/conn/ordered_events.h"

#include <algorithm>
#include <string_view>

namespace kiv::viewer {
namespace {

template <class T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

SortKey KeyFor(uint64_t seq, const Event& event) {
  auto processed = event->ProcessedAt();
  // A processing time that is present but zero counts as not processed.
  if (processed.field.Valid() && !processed.value.IsZero()) {
    return SortKey{.group = 0, .processed_nanos = processed.value.UnixNanos(), .seq = seq};
  }
  bool streaming = std::string_view(event->Type().value).starts_with("agent.");
  return SortKey{.group = streaming ? 1 : 2, .processed_nanos = 0, .seq = seq};
}

// For example {0, 500, 9} sorts before {0, 700, 2}, and both before {1, 0, 1}.
int CompareKeys(const SortKey& a, const SortKey& b) {
  if (int c = Compare(a.group, b.group)) return c;
  if (int c = Compare(a.processed_nanos, b.processed_nanos)) return c;
  return Compare(a.seq, b.seq);
}

// Arrival numbers make keys unique, so for a held event's key this is its exact position.
size_t OrderedEvents::IndexOf(const SortKey& key) const {
  auto it = std::partition_point(events_.begin(), events_.end(), [&](const Event& e) {
    return CompareKeys(keys_.at(e->ID().value), key) < 0;
  });
  return static_cast<size_t>(it - events_.begin());
}

size_t OrderedEvents::Insert(const SortKey& key, const Event& event) {
  size_t pos = IndexOf(key);
  events_.insert(events_.begin() + static_cast<ptrdiff_t>(pos), event);
  keys_[event->ID().value] = key;
  return pos;
}

OrderedEvents::PutResult OrderedEvents::Put(const Event& event) {
  std::string id = event->ID().value;
  if (auto found = keys_.find(id); found != keys_.end()) {
    SortKey old_key = found->second;
    // Found while the old key is still in the map, since the search depends on it.
    size_t pos = IndexOf(old_key);
    SortKey new_key = KeyFor(old_key.seq, event);
    if (new_key == old_key) {
      events_[pos] = event;
      return {.is_new = false, .reordered = false};
    }
    // Both entries go before Insert searches again. In [P1, V2], V2 becoming processed after P1
    // moves from 1 to 1, so nothing was reordered.
    events_.erase(events_.begin() + static_cast<ptrdiff_t>(pos));
    keys_.erase(found);
    size_t new_pos = Insert(new_key, event);
    return {.is_new = false, .reordered = pos != new_pos};
  }
  SortKey key = KeyFor(++last_seq_, event);
  // With [processed, other], a new preview lands at 1 ahead of group 2 and is no reorder; landing
  // ahead of a preview or a processed event is one.
  size_t pos = Insert(key, event);
  // Landing ahead of unprocessed non-agent events only still reads as an append.
  bool reordered = pos + 1 < events_.size() && keys_.at(events_[pos + 1]->ID().value).group != 2;
  return {.is_new = true, .reordered = reordered};
}

void OrderedEvents::Remove(const std::string& id) {
  auto found = keys_.find(id);
  if (found == keys_.end()) return;
  // The vector entry goes first, because its position is searched with the key erased next.
  events_.erase(events_.begin() + static_cast<ptrdiff_t>(IndexOf(found->second)));
  keys_.erase(found);
}

bool OrderedEvents::HasProcessed(const std::string& id) const { return GroupOf(id) == 0; }

int OrderedEvents::GroupOf(const std::string& id) const {
  auto found = keys_.find(id);
  // The -1 keeps an unknown id apart from group 0, which HasProcessed tests for.
  return found == keys_.end() ? -1 : found->second.group;
}

}  // namespace kiv::viewer
