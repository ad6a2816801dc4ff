/*
 * Checks how credentials and sign-in settings are gathered: one piped through stdin, the variables
 * that match the credential flags, the federation inputs and scope lists. The stdin tests pass in
 * their own reader and terminal flag, so the real standard input is not touched. They pick rows
 * from the same flag table that the variable test walks in full, so a row added there is checked
 * for its name and variable at once. The identity token test does use the disk: it writes, reads
 * and finally removes a file in the test's temporary directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/clientopts/env_tables.h"
#include "cli/clientopts/federation_options.h"
#include "cli/clientopts/profiles.h"
#include "cli/clientopts/stdin_credential.h"

namespace kiv::cli::clientopts {
namespace {

// Gives a pointer into the table itself, as ReadStdinCredential takes its flags. An unknown name
// gives null, which the callers pass on unchecked, so a test must use names that are in the table.
const StdinCredentialFlag* Row(std::string_view flag) {
  for (const StdinCredentialFlag& row : kStdinCredentialFlags) {
    if (row.flag == flag) return &row;
  }
  return nullptr;
}

struct ReadCase {
  std::vector<std::string_view> flags;
  bool terminal;
  std::string input;
  std::string credential;  // expected on success
  std::string value;
  std::string error;  // expected on failure
  // Whether stdin is used up, which is not the same as success: a blank input fails after it was
  // read, while two flags or a terminal are refused before.
  bool consumed;
};

TEST(RootStdinCredentialTest, ReadCases) {
  // 70002 bytes, more than is read at once. The reader is cut off at 65536, and trimming the two
  // blanks leaves the 65534 letters expected below.
  const std::string big = "  " + std::string(70000, 'k');
  const ReadCase cases[] = {
      {{}, false, "ignored", "", "", "", false},
      {{"api-key-stdin"}, false, " sk-1\n", "api-key", "sk-1", "", true},
      {{"foundry-auth-token-stdin"}, false, "t", "foundry-auth-token", "t", "", true},
      // The limit counts the leading blanks, which are trimmed afterwards.
      {{"api-key-stdin"}, false, big, "api-key", std::string(65534, 'k'), "", true},
      {{"api-key-stdin", "auth-token-stdin"},
       false,
       "x",
       "",
       "",
       "--api-key-stdin and --auth-token-stdin are mutually exclusive: stdin can carry only one "
       "credential",
       false},
      {{"api-key-stdin"},
       true,
       "x",
       "",
       "",
       "--api-key-stdin reads the credential from standard input; pipe it in (e.g. op read "
       "op://vault/item/credential | kiv --api-key-stdin ...)",
       false},
      {{"auth-token-stdin"}, false, " \n\t\n", "", "", "--auth-token-stdin: stdin was empty", true},
  };
  for (const ReadCase& c : cases) {
    std::vector<const StdinCredentialFlag*> set;
    for (std::string_view flag : c.flags) set.push_back(Row(flag));
    bool read = false;
    std::string consumed;
    // Obeys the limit as a real stream would and records that it was asked at all.
    auto reader = [&](size_t limit) -> base::Result<std::string> {
      read = true;
      return c.input.substr(0, limit);
    };
    // The callback must be told exactly when the reader was used, also when the input then turns
    // out to be empty.
    base::Result<PipedCredential> got =
        ReadStdinCredential(set, reader, c.terminal, [&](std::string f) { consumed = f; });
    // Shortened so that the value of 65534 letters doesn't flood the output of a failure.
    SCOPED_TRACE(c.error.empty() ? c.value.substr(0, 10) : c.error);
    EXPECT_EQ(read, c.consumed);
    EXPECT_EQ(!consumed.empty(), c.consumed);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->credential, c.credential);
      EXPECT_EQ(got->value, c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(RootStdinCredentialTest, ReadErrorNamesTheFlag) {
  const StdinCredentialFlag* set[] = {Row("aws-api-key-stdin")};
  auto reader = [](size_t) -> base::Result<std::string> { return base::Fail("broken pipe"); };
  base::Result<PipedCredential> got = ReadStdinCredential(set, reader, false, [](std::string) {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "--aws-api-key-stdin: reading stdin: broken pipe");
}

TEST(RootEnvTablesTest, EveryStdinCredentialHasAVariable) {
  for (const StdinCredentialFlag& row : kStdinCredentialFlags) {
    EXPECT_FALSE(CredentialFlagVariable(row.credential).empty()) << row.credential;
    // Ties the two names of a row together: api-key must go with api-key-stdin.
    EXPECT_EQ(row.flag, std::string(row.credential) + "-stdin");
  }
  EXPECT_EQ(CredentialFlagVariable("api-key"), "QUORVELID_API_KEY");
  // An unknown credential gives an empty text, which is what makes the check for a non-empty one
  // above meaningful.
  EXPECT_EQ(CredentialFlagVariable("nope"), "");
}

TEST(RootFederationTest, MissingInputs) {
  const std::string token = "--identity-token[-file] / QUORVELID_IDENTITY_TOKEN[_FILE]";
  const std::string rule = "--federation-rule / QUORVELID_FEDERATION_RULE_ID";
  const std::string org = "--organization-id / QUORVELID_ORGANIZATION_ID";
  // With nothing set, federation isn't asked for and nothing is missing. A single field, even the
  // optional service account, makes the token, the rule and the organization required, reported in
  // that order.
  EXPECT_TRUE(Federation{}.Missing().empty());
  EXPECT_EQ((Federation{.service_account_id = "svac_1"}.Missing()),
            (std::vector<std::string>{token, rule, org}));
  EXPECT_TRUE(
      (Federation{.assertion_file = "/f", .rule = "r", .organization_id = "o"}).Missing().empty());
  EXPECT_EQ((Federation{.assertion = "jwt", .organization_id = "o"}.Missing()),
            (std::vector<std::string>{rule}));
}

TEST(RootFederationTest, IdentityTokenFunctions) {
  auto both = Federation{.assertion = "a", .assertion_file = "/f"}.IdentityTokenFunc();
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(),
            "oauth: --identity-token and --identity-token-file are mutually exclusive");
  auto none = Federation{.rule = "r"}.IdentityTokenFunc();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  const std::string path = ::testing::TempDir() + "/kiv_identity_token";
  // The function is made before this test writes the file; the path is only read when the function
  // is called.
  auto from_file = Federation{.assertion_file = path}.IdentityTokenFunc();
  ASSERT_TRUE(from_file && from_file->has_value());
  const base::Context ctx = base::Context::Background();
  // An ASSERT in here leaves only the lambda, so each call is wrapped in ASSERT_NO_FATAL_FAILURE
  // to stop the test too. Mode "w" empties the file first, so nothing of the previous token
  // remains.
  auto write_token_file = [&path](const char* content) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_GE(std::fputs(content, f), 0);
    ASSERT_EQ(std::fclose(f), 0);
  };
  for (auto [content, expected] : {std::pair{" jwt-1\n", "jwt-1"}, {"jwt-2", "jwt-2"}}) {
    ASSERT_NO_FATAL_FAILURE(write_token_file(content));
    auto token = (**from_file)(ctx);  // read again on every call
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(*token, expected);
  }
  // A file of blanks is an error and doesn't pass as an empty token.
  ASSERT_NO_FATAL_FAILURE(write_token_file(" \n"));
  auto empty = (**from_file)(ctx);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "oauth: identity token file " + path + " is empty");
  EXPECT_EQ(std::remove(path.c_str()), 0);
}

TEST(RootProfilesTest, Scopes) {
  // Scopes are compared as whole words, so org:admin2 doesn't count as org:admin.
  EXPECT_TRUE(HasScope(" a  org:admin ", "org:admin"));
  EXPECT_FALSE(HasScope("org:admin2 org", "org:admin"));
  // Adding a scope joins the list anew with single blanks, but a list that already has it comes
  // back unchanged, double blank included.
  EXPECT_EQ(AddScope("a  b", "org:admin"), "a b org:admin");
  EXPECT_EQ(AddScope("a  org:admin", "org:admin"), "a  org:admin");
  EXPECT_EQ(AddScope("", "org:admin"), "org:admin");
}

}  // namespace
}  // namespace kiv::cli::clientopts
