// The generated operation rows against the reviewed dump of the description
// (tests/golden/api.txt): every column of every row of api/ops.h reads as the dump says, in the
// same order, so the dump covers the C++ that the generator writes and not only its model.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/ops.h>

namespace kiv::api {
namespace {

std::string Joined(std::span<const std::string_view> items) {
  std::string out;
  for (std::string_view item : items) {
    if (!out.empty()) out += ' ';
    out += item;
  }
  return out;
}

std::string_view VerbName(Verb verb) {
  constexpr std::string_view kNames[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  return kNames[static_cast<int>(verb)];
}

std::string_view ResultName(ResultKind result) {
  constexpr std::string_view kNames[] = {"none", "record", "page", "stream", "jsonl", "binary"};
  return kNames[static_cast<int>(result)];
}

std::string_view PageName(PageKind page) {
  constexpr std::string_view kNames[] = {"", "Page", "PageCursor", "BidirectionalPageCursor",
                                         "ReportPageCursor"};
  return kNames[static_cast<int>(page)];
}

// The row in the dump's words; the dump's last column, the request record, is no part of a row.
std::string RowText(const OpSpec& op) {
  std::string out;
  auto line = [&out](std::string_view name, std::string_view value) {
    out += "  ";
    out += name;
    if (!value.empty()) {
      out += ' ';
      out += value;
    }
    out += '\n';
  };
  auto yes = [](bool value) { return value ? "yes" : "no"; };
  out += "operation " + std::string(op.name) + " " + std::string(VerbName(op.verb)) + " " +
         std::string(op.path) + "\n";
  line("path_params", Joined(op.path_params));
  line("beta", yes(op.beta));
  line("bedrock", yes(op.bedrock));
  line("default_beta", op.default_beta);
  line("conservative_retries", yes(op.conservative_retries));
  line("span", op.span_name);
  line("route", op.span_route);
  line("span_attributes", Joined(op.span_attributes));
  line("query_keys", Joined(op.query_keys));
  std::string created(op.created_id_key);
  if (!op.created_id_member.empty()) created += " from=" + std::string(op.created_id_member);
  line("created_id_key", created);
  line("result", ResultName(op.result));
  line("result_type", op.result_type);
  line("page", PageName(op.page));
  line("accept", op.accept);
  line("content_query_keys", Joined(op.content_query_keys));
  if (op.request_attributes.empty()) line("request_attribute", "");
  for (const SpanBodyAttribute& attribute : op.request_attributes) {
    line("request_attribute", std::string(attribute.key) + " " + Joined(attribute.paths));
  }
  return out;
}

// The operation blocks of the dump, each without its request record line.
std::vector<std::string> GoldenRows() {
  std::ifstream in(KIV_GOLDEN_API);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> rows;
  std::istringstream lines(text);
  std::string line;
  std::string* row = nullptr;
  while (std::getline(lines, line)) {
    if (line.starts_with("operation ")) {
      rows.emplace_back();
      row = &rows.back();
    } else if (line.empty() || !line.starts_with("  ")) {
      row = nullptr;
    }
    if (row != nullptr && !line.starts_with("  params")) *row += line + "\n";
  }
  return rows;
}

TEST(OpsGoldenTest, EveryRowReadsAsTheReviewedDumpSays) {
  std::vector<std::string> golden = GoldenRows();
  ASSERT_FALSE(golden.empty()) << "no operations read from " << KIV_GOLDEN_API;
  ASSERT_EQ(std::size(kAllOps), golden.size());
  for (size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(RowText(*kAllOps[i]), golden[i]);
}

}  // namespace
}  // namespace kiv::api
