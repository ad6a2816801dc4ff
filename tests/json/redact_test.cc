/*
 * Pins the debug text of JSON records that are described by hand-built descriptors. Most tests
 * parse a small document, hand its root to DebugString together with a static TypeDesc, and
 * compare the whole result, so member order, spacing and masking are checked at once. The
 * descriptors point at one another, which is why the nested record is defined before the field
 * table that refers to it.
 */
#include "kiv/json/redact.h"

#include <gtest/gtest.h>

#include <string>

#include <kiv/json/document.h>
#include <kiv/json/opt.h>

namespace kiv::json {
namespace {

constexpr FieldDesc Member(std::string_view key, std::string_view name, bool secret,
                           ValueKind kind = ValueKind::kString, const TypeDesc* type = nullptr) {
  FieldDesc f;
  f.key = key;
  f.name = name;
  f.secret = secret;
  f.kind = kind;
  f.type = type;
  return f;
}

constexpr FieldDesc kRefreshFields[] = {Member("client_id", "ClientID", false),
                                        Member("token_endpoint", "TokenEndpoint", true)};
// The last initializer decides the trailing JSON entry: with true, as here and in kToken, it
// prints REDACTED, and with false, as in kPlain, it prints the raw text.
constexpr TypeDesc kRefresh{"Refresh", TypeForm::kRecord, kRefreshFields, {}, "", true};
constexpr FieldDesc kTokenFields[] = {
    Member("id", "ID", false), Member("tunnel_token", "TunnelToken", true),
    Member("type", "Type", false),
    Member("refresh", "Refresh", false, ValueKind::kRecord, &kRefresh)};
constexpr TypeDesc kToken{"BetaTunnelToken", TypeForm::kRecord, kTokenFields, {}, "", true};
constexpr FieldDesc kPlainFields[] = {Member("id", "ID", false)};
constexpr TypeDesc kPlain{"Plain", TypeForm::kRecord, kPlainFields, {}, "", false};

TEST(RedactTest, SecretsAndMetadataAreMasked) {
  Document doc =
      Document::Parse(R"({"id":"tt_1","tunnel_token":"s3cr3t","type":"tunnel_token",)"
                      R"("refresh":{"client_id":"c","token_endpoint":"https://u:p@h/"}})");
  std::string text = DebugString(kToken, doc.root());
  EXPECT_EQ(text,
            "{ID:tt_1 TunnelToken:REDACTED Type:tunnel_token "
            "Refresh:{ClientID:c TokenEndpoint:REDACTED JSON:REDACTED} JSON:REDACTED}");
  // The record's raw text holds both secrets as well, so masking the two members alone would not
  // be enough to keep these searches empty.
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(text.find("u:p@"), std::string::npos);
}

TEST(RedactTest, AbsentSecretStillPrintsRedacted) {
  Document doc = Document::Parse(R"({"id":"x"})");
  // A missing secret prints just like a present one, so the text does not tell whether it was set.
  // A missing plain string prints as nothing after its colon, and the missing nested record is
  // still walked member by member.
  EXPECT_EQ(DebugString(kToken, doc.root()),
            "{ID:x TunnelToken:REDACTED Type: Refresh:{ClientID: TokenEndpoint:REDACTED "
            "JSON:REDACTED} JSON:REDACTED}");
}

TEST(RedactTest, UnmarkedRecordShowsItsText) {
  Document doc = Document::Parse(R"({"id":"x"})");
  EXPECT_EQ(DebugString(kPlain, doc.root()), R"({ID:x JSON:{"id":"x"}})");
}

TEST(RedactTest, RequestMembersPrint) {
  std::string out;
  AppendDebug(&out, Opt<std::string>::Null());
  out += ' ';
  AppendDebug(&out, std::optional<std::vector<std::string>>(std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out, "null [a b]");
}

}  // namespace
}  // namespace kiv::json
