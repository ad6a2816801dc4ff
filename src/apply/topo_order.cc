// Dependency order: every source after what it references by path or URL, ties broken by the
// registry's kind order, then by key, the same way on every run.
#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "apply/loader.h"

namespace kiv::apply {

// The set drops repeats, so two references to one target count as a single dependency. Entries
// without a target key add nothing.
std::vector<std::string> Loader::Dependencies(const std::string& key) const {
  std::set<std::string> deps;
  if (auto it = slots_.find(key); it != slots_.end()) {
    for (const ResolvedSlot& slot : it->second) {
      for (const SlotEntry& e : slot.entries) {
        if (!e.target_key.empty()) deps.insert(e.target_key);
      }
    }
  }
  return {deps.begin(), deps.end()};
}

// Counts each key's unplaced dependencies and repeatedly takes the first key whose count is zero.
// If keys are left over, they are searched for one cycle to name in the error.
base::Result<std::vector<std::string>> Loader::TopoOrder() const {
  auto sort = [this](std::vector<std::string>& keys) {
    auto rank = [this](const std::string& k) {
      auto it = sources_.find(k);
      return it == sources_.end() ? registry_.order().size() : registry_.Rank(it->second.kind);
    };
    std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
      size_t ra = rank(a), rb = rank(b);
      return ra != rb ? ra < rb : a < b;
    });
  };
  std::vector<std::string> keys;
  for (const auto& [k, s] : sources_) keys.push_back(k);
  sort(keys);

  std::map<std::string, std::vector<std::string>> deps, dependents;
  std::map<std::string, int> unfinished;
  for (const std::string& k : keys) {
    unfinished[k] = 0;
    for (const std::string& d : Dependencies(k)) {
      // A target that is not among the sources would never be placed, so counting it would hold
      // `k` back for good.
      if (!sources_.contains(d)) continue;
      deps[k].push_back(d);
      ++unfinished[k];
      dependents[d].push_back(k);
    }
  }
  std::vector<std::string> ready, order;
  for (const std::string& k : keys) {
    if (unfinished[k] == 0) ready.push_back(k);
  }
  while (!ready.empty()) {
    std::string next = ready.front();
    ready.erase(ready.begin());
    order.push_back(next);
    bool freed = false;
    for (const std::string& d : dependents[next]) {
      if (--unfinished[d] == 0) {
        ready.push_back(d);
        freed = true;
      }
    }
    // Removing the front keeps the rest sorted, so a new sort is needed only after an addition. A
    // freed key of an earlier kind then goes ahead of those already waiting.
    if (freed) sort(ready);
  }
  if (order.size() == keys.size()) return order;

  std::vector<std::string> stuck;
  // These are the keys on a cycle and also those that merely depend on one.
  for (const std::string& k : keys) {
    if (unfinished[k] > 0) stuck.push_back(k);
  }
  std::set<std::string> stuck_set(stuck.begin(), stuck.end());
  // Depth first on a stack of its own (a key and its next dependency), so a long chain needs
  // no deeper native stack.
  std::map<std::string, int> state;  // 1 on the path, 2 finished
  std::vector<std::pair<std::string, size_t>> path;
  std::vector<std::string> cycle;
  for (const std::string& start : stuck) {
    if (state[start] != 0) continue;
    state[start] = 1;
    path.emplace_back(start, 0);
    while (!path.empty() && cycle.empty()) {
      // Both names refer into `path`, so they must not be used after the pop_back or emplace_back
      // below; `next` is advanced before either push.
      auto& [k, next] = path.back();
      const std::vector<std::string>& ds = deps[k];
      if (next == ds.size()) {
        state[k] = 2;
        path.pop_back();
        continue;
      }
      const std::string d = ds[next++];
      if (!stuck_set.contains(d)) continue;
      // Meeting a key still on the path closes a cycle. If c needs a, a needs b and b needs a, the
      // path is c, a, b; the copy starts at a, leaving c out, and the text reads "a → b → a".
      if (state[d] == 1) {
        auto from =
            std::find_if(path.begin(), path.end(), [&](const auto& p) { return p.first == d; });
        for (auto it = from; it != path.end(); ++it) cycle.push_back(it->first);
        cycle.push_back(d);
      } else if (state[d] == 0) {
        state[d] = 1;
        path.emplace_back(d, 0);
      }
    }
    if (!cycle.empty()) break;
  }
  std::string text;
  for (const std::string& k : cycle) text += (text.empty() ? "" : " \u2192 ") + k;
  return base::Fail("reference cycle: " + text);
}

}  // namespace kiv::apply
