// A scripted item sequence for the list printer: items given as JSON texts, an optional
// failure after some of them, an item that cannot be converted, and a record of the calls.
#ifndef KIV_TESTS_CLI_LISTPRINT_FIXTURE_H_
#define KIV_TESTS_CLI_LISTPRINT_FIXTURE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/listprint/item_iterator.h"

namespace kiv::cli::listprint {

struct ScriptedCalls {
  int next = 0;
  int err = 0;
};

class ScriptedItems : public ItemIterator {
 public:
  ScriptedItems(std::vector<std::string> items, std::shared_ptr<ScriptedCalls> calls)
      : items_(std::move(items)), calls_(std::move(calls)) {}

  // After the items, Next fails with `error`; without items it is held from the start, like
  // the failed first request of an auto-pager.
  ScriptedItems& FailAtEnd(std::string error) {
    error_ = std::move(error);
    return *this;
  }
  // The item at `index` (from 0) cannot be turned into JSON.
  ScriptedItems& Unconvertible(size_t index) {
    bad_ = index;
    return *this;
  }
  // Runs before each Next, with the number of items taken so far.
  ScriptedItems& OnNext(std::function<void(int)> hook) {
    hook_ = std::move(hook);
    return *this;
  }

  bool Next() override {
    if (hook_) hook_(taken_);
    ++calls_->next;
    if (static_cast<size_t>(taken_) >= items_.size()) return false;
    ++taken_;
    return true;
  }
  base::Result<output::Value> CurrentJSON() const override {
    size_t i = static_cast<size_t>(taken_ - 1);
    if (bad_ && *bad_ == i) return base::Fail("json: unsupported value");
    return output::Value::Parse(items_[i]);
  }
  std::optional<base::Error> Err() const override {
    ++calls_->err;
    if (error_ && static_cast<size_t>(taken_) >= items_.size()) return base::Error(*error_);
    return std::nullopt;
  }

 private:
  std::vector<std::string> items_;
  std::shared_ptr<ScriptedCalls> calls_;
  std::optional<std::string> error_;
  std::optional<size_t> bad_;
  std::function<void(int)> hook_;
  int taken_ = 0;
};

// `n` items {"id":1}, {"id":2}, ...
inline std::vector<std::string> Ids(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("{\"id\":" + std::to_string(i) + "}");
  return out;
}

}  // namespace kiv::cli::listprint

#endif  // KIV_TESTS_CLI_LISTPRINT_FIXTURE_H_
