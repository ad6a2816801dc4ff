// Item sources and helpers for the explorer's tests: a scripted list of JSON texts that can
// fail at its end or on one item, and a way to run a view's load as the loop would.
#ifndef KIV_TESTS_CLI_EXPLORE_FIXTURE_H_
#define KIV_TESTS_CLI_EXPLORE_FIXTURE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/explore/items.h"
#include "cli/output/show_json.h"
#include "term/program.h"

namespace kiv::cli::explore {

// Items as SafeItems, the way the list printer hands them over.
class ScriptedList {
 public:
  explicit ScriptedList(std::vector<std::string> items, std::shared_ptr<int> next_calls = nullptr)
      : items_(std::move(items)), next_calls_(std::move(next_calls)) {}
  ScriptedList& FailAtEnd(std::string error) {
    error_ = std::move(error);
    return *this;
  }

  bool Next() {
    if (next_calls_) ++*next_calls_;
    if (taken_ >= items_.size()) return false;
    current_ = output::SafeItem(items_[taken_++]);
    return true;
  }
  const output::SafeItem& Current() const { return current_; }
  std::optional<base::Error> Err() const {
    if (error_ && taken_ >= items_.size()) return base::Error(*error_);
    return std::nullopt;
  }

 private:
  std::vector<std::string> items_;
  std::shared_ptr<int> next_calls_;
  size_t taken_ = 0;
  output::SafeItem current_;
  std::optional<std::string> error_;
};

// An AnyIterator whose item at `bad` cannot be encoded.
class BadItemIterator final : public AnyIterator {
 public:
  explicit BadItemIterator(size_t bad) : bad_(bad) {}
  base::Result<std::string> CurrentJSON() const override {
    if (taken_ - 1 == bad_) return base::Fail("json: unsupported value: NaN");
    return std::string(R"({"id":"x"})");
  }
  std::optional<base::Error> Err() const override { return std::nullopt; }
  bool Next() override {
    ++taken_;
    return true;
  }

 private:
  size_t bad_;
  size_t taken_ = 0;
};

inline std::shared_ptr<AnyIterator> Scripted(std::vector<std::string> items) {
  return std::make_shared<GenericIterator<ScriptedList>>(ScriptedList(std::move(items)));
}

// Runs a command's task on this thread, as the program would on another; the message it
// returns, if any.
inline std::optional<term::Msg> RunTask(const term::Cmd& cmd) {
  if (cmd.kind() != term::Cmd::Kind::kTask) return std::nullopt;
  return cmd.task()();
}

inline term::KeyMsg Key(std::string name) { return term::KeyMsg{std::move(name)}; }

}  // namespace kiv::cli::explore

#endif  // KIV_TESTS_CLI_EXPLORE_FIXTURE_H_
