/*
 * Tests the building blocks of a browser login and of the status display: the PKCE values, the
 * redirect address, the wait for the callback, the pasted code, the token reply and the text shown
 * for secrets and expiry. The waits use a real loopback listener that receives no request, so they
 * can end only by timeout or cancellation. Pasted input is fed through a pipe in place of the
 * terminal.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string_view>

#include "cli/auth/commands.h"
#include "cli/auth/login_flow.h"
#include "cli/auth/token_client.h"

namespace kiv::cli::auth {
namespace {

TEST(AuthPkceTest, ChallengeAndRandomLengths) {
  // This is the SHA-256 digest of "abc" in URL-safe base64: "-" and "_" replace "+" and "/", and
  // the closing "=" is dropped.
  EXPECT_EQ(PkceChallengeS256("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  base::Result<std::string> verifier = RandomURLSafeString(64);
  ASSERT_TRUE(verifier);
  // The argument counts random bytes, not characters: 64 bytes are 21 groups of three, giving 84
  // characters, and the byte left over adds two more without padding.
  EXPECT_EQ(verifier->size(), 86u);
  EXPECT_EQ(verifier->find_first_of("+/="), std::string::npos);
  EXPECT_NE(*verifier, *RandomURLSafeString(64));
}

// Slashes at the end of the console address are trimmed before the path is added. An address
// without a scheme or without a host gives an empty string rather than a broken link.
TEST(AuthLoginTest, ManualRedirectNeedsAHost) {
  struct Case {
    std::string_view console;
    std::string_view want;
  } cases[] = {
      {"https://c.test//", "https://c.test/oauth/code/callback?app=quorvelid-cli"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9/oauth/code/callback?app=quorvelid-cli"},
      {"c.test", ""},
      {"https://", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ManualRedirectURIForAuthorize(c.console), c.want) << c.console;
}

TEST(AuthLoginTest, CallbackWaitTimesOut) {
  // Port 0 lets the system pick a free port, so the test cannot clash with a port in use.
  base::Result<CallbackListener> listener = StartLoopbackListener(0, "s");
  ASSERT_TRUE(listener);
  EXPECT_TRUE(listener->redirect_uri.starts_with("http://localhost:"));
  base::Result<std::string> code =
      WaitForCallback(base::Context::Background(), *listener, std::chrono::milliseconds(50));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), "timed out waiting for authorization");
}

TEST(AuthLoginTest, AWaitOnAnEndedContextEndsAtOnce) {
  base::Result<CallbackListener> listener = StartLoopbackListener(0, "s");
  ASSERT_TRUE(listener);
  // The context is cancelled before the wait begins. The long timeout keeps the two endings apart:
  // a wait that missed the cancellation would report a timeout instead.
  auto ended = base::Context::Background().WithCancel();
  ended.cancel();
  base::Result<std::string> code =
      WaitForCallback(ended.context, *listener, std::chrono::seconds(30));
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().message(), "context canceled");
}

// Surrounding blanks are trimmed, and text after "#" is compared with the expected state "st8".
// End of input finishes a line that has no break, but is an error when nothing at all was read.
TEST(AuthLoginTest, PastedCodeRules) {
  const std::string too_long(5000, 'x');
  struct Case {
    std::string_view text;
    const char* want;  // the code, or the error
    bool ok;
  } cases[] = {
      {"  code-1#st8 \n", "code-1", true},
      {"code-2\n", "code-2", true},
      {"last-line-without-break", "last-line-without-break", true},
      {"#st8\n", "empty code pasted", false},
      {"code#other\n", "pasted state does not match — code may be from a different login attempt",
       false},
      {"", "read code from stdin: EOF", false},
      {too_long, "pasted code is longer than 4096 bytes", false},
  };
  for (const Case& c : cases) {
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    std::string_view text = c.text;
    // The whole text is written before anything reads it, so it has to fit into the pipe's buffer.
    // Closing the write end afterwards is what lets the reader see the end of input.
    ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(in[1]);
    base::Result<std::string> got =
        ReadManualCode(base::Context::Background(), nullptr, in[0], "st8");
    EXPECT_EQ(got ? *got : got.error().message(), c.want) << c.text;
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    ::close(in[0]);
  }
}

TEST(AuthTokenTest, DecodesReplyAndRefusesNonJSON) {
  // Organization and account fields are lifted out of their nested objects, the unknown "extra" is
  // ignored, and absent strings come out empty.
  base::Result<TokenResponse> token = DecodeTokenResponse(
      R"({"access_token":"a","expires_in":60,"organization":{"uuid":"o","name":"N"},)"
      R"("account":{"email_address":"e"},"extra":1})");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->access_token, "a");
  EXPECT_EQ(token->expires_in, 60);
  EXPECT_EQ(token->organization_name, "N");
  EXPECT_EQ(token->account_email, "e");
  EXPECT_EQ(token->workspace_id, "");
  EXPECT_EQ(token->refresh_token, "");
  EXPECT_FALSE(DecodeTokenResponse("<html>"));
}

TEST(AuthTokenTest, PlainHttpToARemoteHostIsRefusedBeforeSending) {
  base::Status s =
      RevokeToken(base::Context::Background(), "http://example.com", "c", "t", "access_token");
  EXPECT_FALSE(s);
  base::Result<TokenResponse> r =
      RefreshAccessToken(base::Context::Background(), "http://example.com", "c", "t");
  EXPECT_FALSE(r);
}

TEST(AuthStatusTest, SecretsShowOnlyTheirLength) {
  EXPECT_EQ(FormatSecret("", true), "(unset)");
  EXPECT_EQ(FormatSecret("abc", false), "(unset)");
  EXPECT_EQ(FormatSecret("0123456789abcdef", true), "(set, 16 chars)");
  EXPECT_EQ(FormatSecret("0123456789abcdefg", true), "(set, 17 chars)");
}

TEST(AuthStatusTest, RemainingTime) {
  // 7529 seconds are 2h5m29s but show as 2h5m0s: from an hour on, the time left loses its seconds.
  // Expired time keeps them, so 10921 seconds give 3h2m1s.
  struct Case {
    int64_t seconds;
    std::string_view want;
  } cases[] = {
      {0, "expired 0s ago"}, {-10921, "expired 3h2m1s ago"}, {45, "in 45s"},
      {3599, "in 59m59s"},   {5400, "in 1h30m0s"},           {7529, "in 2h5m0s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRemaining(c.seconds), c.want) << c.seconds;
}

}  // namespace
}  // namespace kiv::cli::auth
