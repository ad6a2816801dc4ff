// Webhook deliveries: signature verification by the Standard Webhooks headers, the choice of
// key among the options, and the decoding of the event payloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kiv/base/sha256.h>
#include <kiv/json/base64.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/webhooks/verify.h>
#include <kiv/sdk/webhooks/webhook_service.h>

namespace kiv::sdk {
namespace {

using webhooks::VerifyFailure;
using Reason = VerifyFailure::Reason;

// Stored without the "whsec_" prefix; tests add it to show that both forms of key are accepted.
constexpr std::string_view kSecretBase64 = "MfUB1a5RAKbbLzoQBX0NTYUYj5MlDvLh";
constexpr std::string_view kId = "msg_p5jXN8AQM9LWM0D4loKWxJek";
// In seconds, and used both as the delivery's timestamp and as the verifier's clock. The age cases
// move the clock and leave the timestamp alone.
constexpr int64_t kNow = 1614265330;
// The data's type selects the event variant in the decoding tests, and "extra" is a key that
// variant does not declare.
constexpr std::string_view kBody =
    R"({"id":"wh_1","created_at":"2026-03-01T10:00:00Z","type":"event",)"
    R"("data":{"type":"session.thread_created","id":"sesn_1","organization_id":"org_1",)"
    R"("session_thread_id":"th_1","workspace_id":"wrk_1","extra":true}})";

// The signature computed here from its definition, independently of the verifier.
std::string SignatureOf(std::string_view id, std::string_view timestamp, std::string_view body,
                        std::string_view secret_base64 = kSecretBase64) {
  // The HMAC key is the decoded bytes, not the base64 text. The argument has to be valid base64,
  // since the result is dereferenced unchecked.
  std::string secret = *json::Base64Decode(secret_base64);
  // The timestamp is taken as text so that a case can sign a spelling of the number that differs
  // from its plain decimal form.
  std::string message = std::string(id) + "." + std::string(timestamp) + "." + std::string(body);
  return json::Base64Encode(base::AsBytes(base::HmacSha256(secret, message)));
}

// An empty argument leaves its header out, which is how the missing-header cases are made.
http::Headers Delivery(std::string_view id, std::string_view timestamp,
                       std::string_view signature) {
  http::Headers h;
  // The three names are written in different letter case, and deliveries still verify, so the
  // verifier may not depend on how a sender spells them.
  if (!id.empty()) h.Add("Webhook-Id", id);
  if (!timestamp.empty()) h.Add("webhook-timestamp", timestamp);
  if (!signature.empty()) h.Add("WEBHOOK-SIGNATURE", signature);
  return h;
}

TEST(WebhookVerifierTest, KnownSignature) {
  // Computed once with another HMAC implementation.
  auto verifier = webhooks::Verifier::FromKey(std::string("whsec_") + std::string(kSecretBase64));
  ASSERT_TRUE(verifier.has_value());
  // A fixed value catches a mistake that the verifier and SignatureOf might share. Sign returns
  // bare base64; the "v1," in front belongs to the header.
  EXPECT_EQ(verifier->Sign(kId, kNow, R"({"test": 2432232314})"),
            "g0hM9SsE+OTPJTGt/tmIKtSyZlE3uFJELVlNIOLJ1OE=");
}

// Some cases pin the order of the checks. "no id" also has an unreadable timestamp yet reports the
// missing header, and the most negative timestamp has a signature that cannot match yet reports
// its age. Headers are therefore checked first, then the timestamp, then the signature.
TEST(WebhookVerifierTest, Deliveries) {
  const std::string ts = std::to_string(kNow);
  // One header entry: the version, a comma and the signature. The header holds entries separated
  // by spaces, and one matching v1 entry is enough; text after a second comma is ignored.
  const std::string good = "v1," + SignatureOf(kId, ts, kBody);
  struct Case {
    std::string name;
    std::string key;
    // The signature covers the timestamp as a plain number, not the header's spelling. "+0" before
    // the digits still verifies against the signature of the bare digits, while a signature made
    // over "0" and the digits is refused.
    http::Headers headers;
    // The altered body has its ninth byte replaced, turning "wh_1" into "wx_1". It remains valid
    // JSON of the same length, so the signature alone can reveal the change.
    std::string body;
    // Five minutes is allowed in both directions, the limit included: kNow + 300 and kNow - 300
    // pass, while 301 either way fails.
    int64_t now;
    // The out-of-range case is one above the largest int64_t. The most negative value does parse,
    // and finding its age must not overflow into something that looks recent.
    std::optional<Reason> want;  // none: verifies
    std::string message;
    // The fraction moves the clock forward, so it adds to the age of an old message and takes from
    // the lead of a future one. At kNow + 300, one nanosecond makes the message too old. At kNow -
    // 301, half a second leaves it 300.5 seconds ahead and too new, and at kNow - 300 one
    // nanosecond brings it inside the limit.
    int32_t now_nanos = 0;  // the clock's fraction of its second
  } cases[] = {
      {"prefixed key",
       "whsec_" + std::string(kSecretBase64),
       Delivery(kId, ts, good),
       std::string(kBody),
       kNow,
       {},
       ""},
      {"bare key",
       std::string(kSecretBase64),
       Delivery(kId, ts, good),
       std::string(kBody),
       kNow,
       {},
       ""},
      {"any v1 entry of several",
       std::string(kSecretBase64),
       Delivery(kId, ts, "v2,abc v1x v1,bogus " + good + ",extra"),
       std::string(kBody),
       kNow,
       {},
       ""},
      {"other versions and comma-less entries skipped", std::string(kSecretBase64),
       Delivery(kId, ts, "v2," + SignatureOf(kId, ts, kBody) + " " + SignatureOf(kId, ts, kBody)),
       std::string(kBody), kNow, Reason::kNoMatch,
       "unable to verify payload, err: no matching signature found"},
      {"exactly five minutes old",
       std::string(kSecretBase64),
       Delivery(kId, ts, good),
       std::string(kBody),
       kNow + 300,
       {},
       ""},
      {"a second older", std::string(kSecretBase64), Delivery(kId, ts, good), std::string(kBody),
       kNow + 301, Reason::kTooOld, "unable to verify payload, err: message timestamp too old"},
      {"half a second past five minutes old", std::string(kSecretBase64), Delivery(kId, ts, good),
       std::string(kBody), kNow + 300, Reason::kTooOld,
       "unable to verify payload, err: message timestamp too old", 500000000},
      {"a nanosecond past five minutes old", std::string(kSecretBase64), Delivery(kId, ts, good),
       std::string(kBody), kNow + 300, Reason::kTooOld,
       "unable to verify payload, err: message timestamp too old", 1},
      {"within five minutes old by a fraction",
       std::string(kSecretBase64),
       Delivery(kId, ts, good),
       std::string(kBody),
       kNow + 299,
       {},
       "",
       999999999},
      {"exactly five minutes ahead",
       std::string(kSecretBase64),
       Delivery(kId, ts, good),
       std::string(kBody),
       kNow - 300,
       {},
       ""},
      {"a second further ahead", std::string(kSecretBase64), Delivery(kId, ts, good),
       std::string(kBody), kNow - 301, Reason::kTooNew,
       "unable to verify payload, err: message timestamp too new"},
      {"half a second past five minutes ahead", std::string(kSecretBase64), Delivery(kId, ts, good),
       std::string(kBody), kNow - 301, Reason::kTooNew,
       "unable to verify payload, err: message timestamp too new", 500000000},
      {"within five minutes ahead by a fraction",
       std::string(kSecretBase64),
       Delivery(kId, ts, good),
       std::string(kBody),
       kNow - 300,
       {},
       "",
       1},
      {"body changed by one byte", std::string(kSecretBase64), Delivery(kId, ts, good),
       std::string(kBody).replace(8, 1, "x"), kNow, Reason::kNoMatch,
       "unable to verify payload, err: no matching signature found"},
      {"signed under another secret", std::string(kSecretBase64),
       Delivery(kId, ts, "v1," + SignatureOf(kId, ts, kBody, "c2VjcmV0")), std::string(kBody), kNow,
       Reason::kNoMatch, "unable to verify payload, err: no matching signature found"},
      {"signature of another length", std::string(kSecretBase64),
       Delivery(kId, ts, good.substr(0, good.size() - 1)), std::string(kBody), kNow,
       Reason::kNoMatch, "unable to verify payload, err: no matching signature found"},
      {"timestamp signed as its plain number",
       std::string(kSecretBase64),
       Delivery(kId, "+0" + ts, good),
       std::string(kBody),
       kNow,
       {},
       ""},
      {"timestamp signed as written with zeros", std::string(kSecretBase64),
       Delivery(kId, "0" + ts, "v1," + SignatureOf(kId, "0" + ts, kBody)), std::string(kBody), kNow,
       Reason::kNoMatch, "unable to verify payload, err: no matching signature found"},
      {"no id", std::string(kSecretBase64), Delivery("", "junk", good), std::string(kBody), kNow,
       Reason::kMissingHeaders, "unable to verify payload, err: missing required headers"},
      {"no headers", std::string(kSecretBase64), http::Headers(), std::string(kBody), kNow,
       Reason::kMissingHeaders, "unable to verify payload, err: missing required headers"},
      {"no signature", std::string(kSecretBase64), Delivery(kId, ts, ""), std::string(kBody), kNow,
       Reason::kMissingHeaders, "unable to verify payload, err: missing required headers"},
      {"timestamp not a number", std::string(kSecretBase64), Delivery(kId, "12a", good),
       std::string(kBody), kNow, Reason::kBadTimestamp,
       "unable to verify payload, err: unable to parse timestamp header, err: parsing \"12a\": "
       "invalid syntax\ninvalid signature headers"},
      {"timestamp out of range", std::string(kSecretBase64),
       Delivery(kId, "9223372036854775808", good), std::string(kBody), kNow, Reason::kBadTimestamp,
       "unable to verify payload, err: unable to parse timestamp header, err: parsing "
       "\"9223372036854775808\": value out of range\ninvalid signature headers"},
      {"most negative timestamp is too old", std::string(kSecretBase64),
       Delivery(kId, "-9223372036854775808", good), std::string(kBody), kNow, Reason::kTooOld,
       "unable to verify payload, err: message timestamp too old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto verifier = webhooks::Verifier::FromKey(c.key);
    // The keys in this table are all well formed; refused keys are covered by the Keys test.
    ASSERT_TRUE(verifier.has_value());
    base::Status s = verifier->Verify(c.body, c.headers, base::Time::FromUnix(c.now, c.now_nanos));
    if (!c.want) {
      EXPECT_TRUE(s.has_value()) << s.error().message();
      continue;
    }
    ASSERT_FALSE(s.has_value());
    // Compares the whole text, with the nested causes, so a change of wording at a lower level
    // shows up here as well.
    EXPECT_EQ(s.error().message(), c.message);
    // Callers can branch on the reason found through As and need not compare message text.
    const VerifyFailure* failure = s.error().As<VerifyFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->reason(), *c.want);
  }
}

// The optional prefix is removed before decoding; its underscore is not in the standard base64
// alphabet.
TEST(WebhookVerifierTest, Keys) {
  struct Case {
    std::string key;
    // Offsets in the messages count from zero. In "c2VjcmV0*" the eight characters before the star
    // are good, so the bad byte is 8. "c2VjcmV" stops one character short of a full group, and the
    // error points to the end of the input, byte 7.
    std::string message;  // empty: accepted
  } cases[] = {
      {"c2VjcmV0", ""},
      {"whsec_c2VjcmV0", ""},
      {"c2VjcmV0*", "unable to create webhook, err: illegal base64 data at input byte 8"},
      {"c2VjcmV", "unable to create webhook, err: illegal base64 data at input byte 7"},
      // A key that decodes to nothing would make every signature computable by anyone.
      {"whsec_", "unable to create webhook, err: the signing secret is empty"},
  };
  for (const Case& c : cases) {
    auto verifier = webhooks::Verifier::FromKey(c.key);
    if (c.message.empty()) {
      EXPECT_TRUE(verifier.has_value()) << c.key;
    } else {
      ASSERT_FALSE(verifier.has_value()) << c.key;
      EXPECT_EQ(verifier.error().message(), c.message);
      // The lower-level error stays reachable as the cause, for the empty secret too.
      EXPECT_NE(verifier.error().cause(), nullptr);
    }
  }
}

// Plays both sides of a delivery: Signed makes the headers a sender would attach, and Unwrap hands
// them to the service.
class WebhookServiceTest : public ::testing::Test {
 protected:
  // Passing another secret gives a delivery that is well formed but signed with a key the client
  // may not hold.
  http::Headers Signed(std::string_view body, std::string_view secret = kSecretBase64) {
    std::string ts = std::to_string(kNow);
    return Delivery(kId, ts, "v1," + SignatureOf(kId, ts, body, secret));
  }
  // The clock is fixed at the timestamp Signed uses, so age never decides a result in these tests.
  base::Status Unwrap(const BetaWebhookService& service, std::string_view body,
                      const http::Headers& headers, const RequestOptions& options = {}) {
    return service.UnwrapAt(body, headers, base::Time::FromUnix(kNow), &event_, options);
  }

  // Shared by the calls within one test, which lets a test see whether a later call clears or
  // keeps what an earlier one stored.
  std::optional<WebhookEvent> event_;
};

TEST_F(WebhookServiceTest, KeyComesFromTheLastPreRequestOption) {
  // A second valid key, unlike the client's, so that a successful check shows which of the two was
  // used.
  const std::string other = "b3RoZXIga2V5";
  // The client's environment default comes first, the caller's client option later.
  BetaWebhookService client_key(
      {option::WithWebhookKey(""), option::WithWebhookKey(std::string(kSecretBase64))});
  // Passes because the later option replaces the empty key set before it.
  EXPECT_TRUE(Unwrap(client_key, kBody, Signed(kBody)).has_value());
  EXPECT_TRUE(event_.has_value());
  // The call's key wins over the client's.
  EXPECT_TRUE(Unwrap(client_key, kBody, Signed(kBody, other), {option::WithWebhookKey(other)}));
  // The key given to the previous call held for that call alone. The same delivery without it is
  // checked against the client's key again and fails.
  EXPECT_FALSE(Unwrap(client_key, kBody, Signed(kBody, other)).has_value());
  // The previous call had filled the event, so a failed verification has to empty it; otherwise a
  // caller could go on with data from an earlier delivery.
  EXPECT_FALSE(event_.has_value());
  // Options of other kinds change nothing.
  EXPECT_TRUE(Unwrap(client_key, kBody, Signed(kBody),
                     {option::WithHeader("webhook-signature", "v1,x"), CallBoundary()}));

  // An empty key counts as no key, so the message names the option to set and does not complain
  // about a bad secret.
  BetaWebhookService empty_env({option::WithWebhookKey("")});
  base::Status s = Unwrap(empty_env, kBody, Signed(kBody));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(),
            "The WebhookKey option must be set in order to verify webhook headers");

  RequestOption failing =
      RequestOption::PreRequest([](RequestConfig&) -> base::Status { return base::Fail("boom"); });
  // The failing option stands before a usable key, and the client has a good key too. Its error
  // still ends the call and is returned without a prefix.
  s = Unwrap(client_key, kBody, Signed(kBody), {failing, option::WithWebhookKey(other)});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "boom");
  EXPECT_FALSE(event_.has_value());

  // The three letters before the space are valid base64, so the first bad byte is at offset 3. A
  // malformed key is reported when it is used, not when the service is built.
  BetaWebhookService bad_key({option::WithWebhookKey("not base64!")});
  s = Unwrap(bad_key, kBody, Signed(kBody));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(),
            "unable to create webhook, err: illegal base64 data at input byte 3");
}

TEST_F(WebhookServiceTest, VerifiedBodyDecodesIntoTheEvent) {
  BetaWebhookService service({option::WithWebhookKey(std::string(kSecretBase64))});
  ASSERT_TRUE(Unwrap(service, kBody, Signed(kBody)).has_value());
  ASSERT_TRUE(event_.has_value());
  // The first star opens the optional and the second reaches the decoded event inside it.
  const api::UnwrapWebhookEvent& e = **event_;
  EXPECT_EQ(*e.ID(), "wh_1");
  // The Unix time of the body's created_at, 2026-03-01T10:00:00Z.
  EXPECT_EQ(e.CreatedAt()->UnixSeconds(), 1772359200);
  EXPECT_EQ(*e.Type(), "event");
  // The union offers the fields of its variants side by side. One the payload lacks, such as the
  // vault id below, reads as missing and is not an error.
  api::BetaWebhookEventDataUnion data = *e.Data();
  EXPECT_EQ(*data.SessionThreadID(), "th_1");
  EXPECT_TRUE(data.VaultID().field.IsMissing());

  // Chooses the variant by the data's "type" value.
  auto any = data.AsAny();
  ASSERT_TRUE(any);
  auto thread = any.Get<api::BetaWebhookSessionThreadCreatedEventData>();
  ASSERT_TRUE(thread.has_value());
  EXPECT_EQ(*thread->SessionThreadID(), "th_1");
  // Keys the variant does not declare are kept, so callers can read fields added to the payload
  // later.
  EXPECT_EQ(thread->ExtraFields().count("extra"), 1u);
  // AsAny holds just the variant that the type selected, so asking it for another gives nothing,
  // unlike the direct accessor below, which does not check the type.
  EXPECT_FALSE(any.Get<api::BetaWebhookSessionCreatedEventData>().has_value());

  // Another variant's accessor reads the same object; what its set lacks is missing.
  api::BetaWebhookUserProfileEnforcementActionOpenedEventData action =
      data.AsUserProfileEnforcementActionOpened();
  EXPECT_EQ(*action.OrganizationID(), "org_1");
  EXPECT_TRUE(action.EnforcementActionID().field.IsMissing());
}

TEST_F(WebhookServiceTest, UnknownEventTypeDecodesWithoutAVariant) {
  BetaWebhookService service({option::WithWebhookKey(std::string(kSecretBase64))});
  // The type, with its capitals, matches no variant, and created_at is absent. Neither makes
  // Unwrap fail, so a kind of event this library does not know still reaches the caller.
  const std::string body = R"({"id":"wh_2","data":{"type":"Session.Created","id":"x"}})";
  ASSERT_TRUE(Unwrap(service, body, Signed(body)).has_value());
  auto any = (*event_)->Data()->AsAny();
  EXPECT_FALSE(any);
  // The union's own accessors go on working when no variant was chosen.
  EXPECT_EQ(*(*event_)->Data()->ID(), "x");
}

TEST_F(WebhookServiceTest, VerifiedBodyThatIsNotJsonGivesTheEventAndTheError) {
  BetaWebhookService service({option::WithWebhookKey(std::string(kSecretBase64))});
  // Cut off after "data":, then signed as it stands, so verification passes and the failure comes
  // from decoding.
  const std::string body = R"({"id":"wh_3","data":)";
  base::Status s = Unwrap(service, body, Signed(body));
  EXPECT_FALSE(s.has_value());
  // A filled event does not mean success. A failed signature leaves it empty, but a failed decode
  // keeps what was read before the cut, so callers have to look at the status.
  ASSERT_TRUE(event_.has_value());
  EXPECT_EQ(*(*event_)->ID(), "wh_3");
}

TEST_F(WebhookServiceTest, ParseUnverifiedNeedsNoKeyNorHeaders) {
  // No key is configured and no headers are passed below, so nothing here vouches for who sent the
  // body.
  BetaWebhookService service({});
  EXPECT_TRUE(service.ParseUnverified(kBody, &event_).has_value());
  ASSERT_TRUE(event_.has_value());
  EXPECT_EQ(*(*event_)->Data()->Type(), "session.thread_created");
  EXPECT_FALSE(service.ParseUnverified("nope", &event_).has_value());
  // Checks that the event still holds something after the failed parse, not which value it is.
  EXPECT_TRUE(event_.has_value());
}

}  // namespace
}  // namespace kiv::sdk
