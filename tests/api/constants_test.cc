// Constant types: each name stands for one wire value, and a value encodes as that wire value
// while empty and as its own text once set.
#include "kiv/api/constants.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include <kiv/api/files.h>
#include <kiv/json/document.h>
#include <kiv/json/param_encode.h>

namespace kiv::api {
namespace {

struct Sample {
  std::string_view name;  // as the test wrote it, for the failure message
  std::string_view got;
  std::string_view wire;
};

#define SAMPLE(Name, wire) \
  Sample { #Name, ::kiv::constant::Name::Default(), wire }

TEST(ConstantNamesTest, EachNameCarriesItsWireValue) {
  const Sample samples[] = {
      // The plain rule: cut at "_", "." and "/", capitalise, initialisms in capitals.
      SAMPLE(Text, "text"),
      SAMPLE(SessionStatusIdle, "session.status_idle"),
      SAMPLE(AgentCustomToolUse, "agent.custom_tool_use"),
      SAMPLE(ApplicationPDF, "application/pdf"),
      SAMPLE(TextPlain, "text/plain"),
      SAMPLE(MCPOAuth, "mcp_oauth"),
      SAMPLE(GitHubRepository, "github_repository"),
      SAMPLE(S3AccessDeniedError, "s3_access_denied_error"),
      SAMPLE(WebFetch20250910, "web_fetch_20250910"),
      SAMPLE(ToolSearchToolBm25, "tool_search_tool_bm25"),
      SAMPLE(ContentSha256, "content_sha256"),
      SAMPLE(AWSAgentcoreGateway, "aws_agentcore_gateway"),
      SAMPLE(VoruneCodeRBACGroupManagedSettings, "vorune_code_rbac_group_managed_settings"),
      SAMPLE(UserProfileEnforcementActionOpened, "user_profile.enforcement_action_opened"),
      // A value ending in "_error" that is no error code follows the plain rule.
      SAMPLE(AgentArchivedError, "agent_archived_error"),
      // Error codes, with and without the Beta prefix.
      SAMPLE(AlreadyMemberErrorCode, "already_member"),
      SAMPLE(CMEKKeyDisabledErrorCode, "cmek_key_disabled"),
      SAMPLE(BetaAPIKeyScopeMissingErrorCode, "api_key_scope_missing"),
      SAMPLE(BetaInvalidStorageARNErrorCode, "invalid_storage_arn"),
      // Reply types whose plain name belongs to the event of the same resource.
      SAMPLE(EnvironmentDeleted, "environment.deleted"),
      SAMPLE(EnvironmentDeletedResponseType, "environment_deleted"),
      SAMPLE(MemoryStoreDeletedResponseType, "memory_store_deleted"),
      SAMPLE(SessionDeletedResponseType, "session_deleted"),
      SAMPLE(VaultCredentialDeletedResponseType, "vault_credential_deleted"),
      SAMPLE(VaultDeletedResponseType, "vault_deleted"),
      SAMPLE(EnvironmentArchived, "environment.archived"),
      SAMPLE(BetaEnvironmentArchivedErrorCode, "environment_archived"),
      // The bare-word union members.
      SAMPLE(All, "all"),
      SAMPLE(Unrestricted, "unrestricted"),
      SAMPLE(Default, "default"),
  };
  for (const Sample& s : samples) EXPECT_EQ(s.got, s.wire) << s.name;
}

#undef SAMPLE

TEST(ConstantNamesTest, NeighbouringValuesAreDistinctTypes) {
  static_assert(
      !std::is_same_v<constant::EnvironmentArchived, constant::BetaEnvironmentArchivedErrorCode>);
  static_assert(
      !std::is_same_v<constant::EnvironmentDeleted, constant::EnvironmentDeletedResponseType>);
  static_assert(json::ValueOf<constant::UserToolResult>() == "user.tool_result");
  static_assert(json::ValueOf<constant::UserCustomToolResult>() == "user.custom_tool_result");
}

std::string Encode(const auto& value) {
  std::string out;
  EXPECT_TRUE(json::AppendValue(&out, value));
  return out;
}

TEST(ConstantEncodingTest, EmptyWritesTheWireValueSetWritesItsText) {
  EXPECT_EQ(Encode(constant::Text()), R"("text")");
  EXPECT_EQ(Encode(constant::SessionStatusIdle()), R"("session.status_idle")");
  constant::Text image("image");
  EXPECT_EQ(Encode(image), R"("image")");
  EXPECT_EQ(image.Default(), "text");  // the held text does not change the type's value
  EXPECT_FALSE(image.IsZero());
  EXPECT_TRUE(constant::Text().IsZero());
}

TEST(ConstantDecodingTest, AReplyKeepsTheTextItSent) {
  json::Document doc = json::Document::Parse(R"({"id":"sess_1","type":"thread"})");
  BetaFileScope scope(doc.root());
  EXPECT_TRUE(scope.Type().field.Valid());
  EXPECT_EQ(*scope.Type(), "thread");  // not "session": no error, the text as sent
}

}  // namespace
}  // namespace kiv::api
