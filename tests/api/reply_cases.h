// A table of typed replies: each case names an operation row, the record its row must name,
// a sample reply and the checks of its typed members; a case that sets `hidden` also prints
// the record and requires "REDACTED" in place of that text.
#ifndef KIV_TESTS_API_REPLY_CASES_H_
#define KIV_TESTS_API_REPLY_CASES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <kiv/api/ops.h>
#include <kiv/json/document.h>

namespace kiv::api::testing {

// 2026-01-02T03:04:05Z
constexpr int64_t kStamp = 1767323045;

struct ReplyCase {
  std::string_view name;
  const OpSpec& op;
  std::string_view result_type;
  std::string_view reply;
  std::function<void(json::View)> check;
  // Text that the record's printed form must not show; empty for records without secrets.
  std::string_view hidden = {};
  std::function<std::string(json::View)> print = {};
};

template <class Record>
std::string Printed(json::View v) {
  return Record(v).DebugString();
}

inline void CheckReplyCases(std::span<const ReplyCase> cases) {
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op.result, ResultKind::kRecord);
    EXPECT_EQ(c.op.result_type, c.result_type);
    json::Document doc = json::Document::Parse(std::string(c.reply));
    c.check(doc.root());
    if (!c.hidden.empty()) {
      const std::string printed = c.print(doc.root());
      EXPECT_NE(printed.find("REDACTED"), std::string::npos) << printed;
      EXPECT_EQ(printed.find(c.hidden), std::string::npos) << printed;
    }
  }
}

}  // namespace kiv::api::testing

#endif  // KIV_TESTS_API_REPLY_CASES_H_
