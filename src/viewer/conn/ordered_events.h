// The events of one log in the order a reader should see them: processed events by the moment
// they were processed (ties by arrival), then agent messages still being streamed (previews) in
// arrival order, then the other events the service has not processed yet (and local
// placeholders) in arrival order. Each id is held once.
#ifndef KIV_VIEWER_CONN_ORDERED_EVENTS_H_
#define KIV_VIEWER_CONN_ORDERED_EVENTS_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "viewer/conn/session_service.h"

namespace kiv::viewer {

struct SortKey {
  int group = 0;  // 0 processed, 1 preview, 2 other unprocessed
  int64_t processed_nanos = 0;
  uint64_t seq = 0;  // arrival number
  friend bool operator==(const SortKey&, const SortKey&) = default;
};

// The key of an event that arrived as number `seq`.
SortKey KeyFor(uint64_t seq, const Event& event);
// -1, 0 or +1 by group, then processing time, then arrival.
int CompareKeys(const SortKey& a, const SortKey& b);

class OrderedEvents {
 public:
  struct PutResult {
    bool is_new = false;
    // The order changed in a way that appending the event cannot reproduce.
    bool reordered = false;
  };

  // Adds the event, or replaces the one with its id (which keeps its arrival number).
  PutResult Put(const Event& event);
  // Removes the event with that id; an unknown id changes nothing.
  void Remove(const std::string& id);
  // Whether the id is held in its processed version.
  bool HasProcessed(const std::string& id) const;
  // The group the id is held in; -1 when it is not held.
  int GroupOf(const std::string& id) const;

  const std::vector<Event>& events() const { return events_; }

 private:
  // The first position whose key is not less than `key`.
  size_t IndexOf(const SortKey& key) const;
  size_t Insert(const SortKey& key, const Event& event);

  std::vector<Event> events_;
  std::unordered_map<std::string, SortKey> keys_;
  uint64_t last_seq_ = 0;
};

}  // namespace kiv::viewer

#endif  // KIV_VIEWER_CONN_ORDERED_EVENTS_H_
