// The error envelope, the nine error objects and the details union, decoded from sample bodies.
#include "kiv/api/errors.h"

#include <gtest/gtest.h>

#include <string>

#include <kiv/api/constants.h>
#include <kiv/json/document.h>

namespace kiv::api {
namespace {

using json::FieldStatus;

TEST(ErrorResponseTest, EnvelopeAndErrorObject) {
  // The body is two raw strings joined by the compiler, split after the comma that follows the
  // error object.
  json::Document doc = json::Document::Parse(
      R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded","details":{"x":1}},)"
      R"("request_id":"req_1"})");
  ErrorResponse r(doc.root());
  EXPECT_EQ(*r.RequestID(), "req_1");
  EXPECT_EQ(*r.Type(), "error");
  // The envelope's raw text is the whole input, byte for byte; the nested object's raw text below
  // is just its own part of it.
  EXPECT_EQ(r.RawJSON(), doc.bytes());
  ErrorObjectUnion e = *r.Error();
  EXPECT_EQ(*e.Type(), "overloaded_error");
  EXPECT_EQ(e.RawJSON(), R"({"type":"overloaded_error","message":"Overloaded","details":{"x":1}})");

  // Any converts to true only when the type named a known kind. It then hands out the record of
  // that kind, and an empty optional for another, as the billing check below shows.
  ErrorObjectUnion::Any any = e.AsAny();
  ASSERT_TRUE(any);
  EXPECT_EQ(any.kind(), ErrorObjectUnion::Kind::kOverloadedError);
  std::optional<OverloadedErrorObject> obj = any.Get<OverloadedErrorObject>();
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(*obj->Message(), "Overloaded");
  EXPECT_EQ(obj->RawJSON(), e.RawJSON());
  EXPECT_FALSE(any.Get<BillingErrorObject>().has_value());
  // "details" is not an error object member: the record lists it among its extra fields.
  auto extras = obj->ExtraFields();
  // Of the three keys sent, type and message are members, which leaves one. The size is asserted
  // first because the index below would not report a missing key by itself.
  ASSERT_EQ(extras.size(), 1u);
  EXPECT_EQ(extras["details"].Raw(), R"({"x":1})");
}

TEST(ErrorResponseTest, ChoiceByType) {
  struct Case {
    const char* type;
    ErrorObjectUnion::Kind kind;
  };
  // The last three rows are near misses: a capital letter, a trailing space and an empty text. The
  // match is exact, with no trimming.
  const Case cases[] = {
      {"timeout_error", ErrorObjectUnion::Kind::kTimeoutError},
      {"api_error", ErrorObjectUnion::Kind::kAPIError},
      {"Overloaded_error", ErrorObjectUnion::Kind::kNone},  // letter case counts
      {"overloaded_error ", ErrorObjectUnion::Kind::kNone},
      {"", ErrorObjectUnion::Kind::kNone},
  };
  for (const Case& c : cases) {
    // The type is pasted between quotes without escaping, so a row must not contain a quote or a
    // backslash.
    json::Document doc = json::Document::Parse(std::string(R"({"type":")") + c.type + R"("})");
    EXPECT_EQ(ErrorObjectUnion(doc.root()).AsAny().kind(), c.kind) << c.type;
  }
  json::Document doc = json::Document::Parse(R"({"type":"timeout_error"})");
  // The kind is called kTimeoutError but its record is GatewayTimeoutErrorObject, so the pairing
  // gets a check of its own.
  EXPECT_TRUE(ErrorObjectUnion(doc.root()).AsAny().Get<GatewayTimeoutErrorObject>().has_value());
}

TEST(ErrorResponseTest, AccessorIgnoresTheType) {
  json::Document doc = json::Document::Parse(R"({"type":"rate_limit_error","message":"slow"})");
  // Unlike Get on the result of AsAny, a named accessor makes no check: it reads the same object
  // as the record asked for, and the type still says "rate_limit_error".
  BillingErrorObject b = ErrorObjectUnion(doc.root()).AsBillingError();
  EXPECT_EQ(*b.Type(), "rate_limit_error");
  EXPECT_EQ(*b.Message(), "slow");
}

TEST(ErrorResponseTest, FieldStates) {
  // One body gives three states: "request_id" is missing, "type" is a valid but unexpected text,
  // and "message" is a list where a text belongs.
  json::Document doc = json::Document::Parse(R"({"type":"nope","error":{"message":["a"]}})");
  ErrorResponse r(doc.root());
  EXPECT_EQ(r.RequestID().field.status(), FieldStatus::kMissing);
  // Reading a missing text gives an empty one instead of failing, so only the field's status can
  // tell it from an empty text that was sent.
  EXPECT_EQ(*r.RequestID(), "");
  EXPECT_EQ(*r.Type(), "nope");
  EXPECT_EQ(r.Error()->Message().field.status(), FieldStatus::kInvalid);
  // An invalid value is not lost: its JSON stays available through Raw().
  EXPECT_EQ(r.Error()->Message().field.Raw(), R"(["a"])");
  EXPECT_FALSE(r.Error()->AsAny());
}

TEST(ErrorResponseTest, NeverDecoded) {
  // With no document behind it, the union must still answer every call here: empty raw text, no
  // kind, and missing members.
  ErrorObjectUnion u;
  EXPECT_EQ(u.RawJSON(), "");
  EXPECT_FALSE(u.AsAny());
  EXPECT_TRUE(u.AsNotFoundError().Message().field.IsMissing());
}

TEST(ErrorDetailsTest, ChoiceByErrorCode) {
  struct Case {
    const char* code;
    ErrorDetailsUnion::Kind kind;
  };
  // These unions choose by "error_code" instead of "type", under the same exact match: capitals or
  // a trailing space give kNone.
  const Case cases[] = {
      {"available_tools_limit_exceeded", ErrorDetailsUnion::Kind::kAvailableToolsLimitExceeded},
      {"scan_failed", ErrorDetailsUnion::Kind::kScanFailed},
      {"cmek_key_disabled", ErrorDetailsUnion::Kind::kCMEKKeyDisabled},
      {"bundle_on_call", ErrorDetailsUnion::Kind::kBundleOnCall},
      {"SCAN_FAILED", ErrorDetailsUnion::Kind::kNone},
      {"scan_failed ", ErrorDetailsUnion::Kind::kNone},
  };
  for (const Case& c : cases) {
    json::Document doc =
        json::Document::Parse(std::string(R"({"error_code":")") + c.code + R"("})");
    EXPECT_EQ(ErrorDetailsUnion(doc.root()).AsAny().kind(), c.kind) << c.code;
  }
  json::Document none = json::Document::Parse(R"({"field":"x"})");
  ErrorDetailsUnion u(none.root());
  EXPECT_FALSE(u.AsAny());
  // Without an error code no kind is chosen, but a named accessor can still read the members that
  // are there.
  EXPECT_EQ(*u.AsStorageProfileMismatch().Field(), "x");
  // Pins the number of variants the descriptor lists; adding or removing one means changing this
  // number too.
  EXPECT_EQ(ErrorDetailsUnion::Desc().variants.size(), 142u);
}

TEST(ErrorDetailsTest, ScanFailed) {
  json::Document doc = json::Document::Parse(
      R"({"error_code":"scan_failed","plugin_version_id":"pv_1","unknown":true})");
  ErrorDetailsUnion u(doc.root());
  auto d = u.AsAny().Get<BetaScanFailedErrorDetails>();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d->PluginVersionID(), "pv_1");
  EXPECT_EQ(*d->ErrorCode(), "scan_failed");
  EXPECT_EQ(d->RawJSON(), u.RawJSON());
  EXPECT_EQ(d->ExtraFields().at("unknown").Raw(), "true");
  // Ties the constant's default text to the code that selected the record above.
  EXPECT_EQ(constant::BetaScanFailedErrorCode::Default(), "scan_failed");
}

TEST(ErrorDetailsTest, HeartbeatPreconditionFailed) {
  json::Document doc = json::Document::Parse(
      R"({"error_code":"heartbeat_precondition_failed","current_state":{"last_heartbeat":)"
      R"("2026-01-01T00:00:00Z","lease_extended":false,"state":"lost","ttl_seconds":30,"z":1}})");
  auto d = ErrorDetailsUnion(doc.root()).AsAny().Get<BetaHeartbeatPreconditionFailedErrorDetails>();
  ASSERT_TRUE(d.has_value());
  // The lease state is a nested record with extra fields of its own, so the unknown "z" is counted
  // here and not on the details around it.
  BetaWorkLeaseState s = *d->CurrentState();
  EXPECT_EQ(*s.LastHeartbeat(), "2026-01-01T00:00:00Z");
  EXPECT_FALSE(*s.LeaseExtended());
  // Separates a false that was sent from a value that was never read.
  EXPECT_TRUE(s.LeaseExtended().field.Valid());
  EXPECT_EQ(*s.State(), "lost");
  EXPECT_EQ(*s.TTLSeconds(), 30);
  EXPECT_EQ(s.ExtraFields().count("z"), 1u);
}

TEST(ErrorDetailsTest, InvalidMemberStillChoosesTheRecord) {
  json::Document doc = json::Document::Parse(
      R"({"error_code":"image_dimensions_too_large","max_side_length_pixels":{},"paths":["a","b"]})");
  // The code alone selects the record. The object given for "max_side_length_pixels" makes that
  // one member invalid, with 0 as its value, and "paths" beside it is read as usual.
  auto d = ErrorDetailsUnion(doc.root()).AsAny().Get<ImageDimensionsTooLargeErrorDetails>();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d->MaxSideLengthPixels(), 0);
  EXPECT_EQ(d->MaxSideLengthPixels().field.status(), FieldStatus::kInvalid);
  EXPECT_EQ(*d->Paths(), (std::vector<std::string>{"a", "b"}));
}

TEST(ErrorDetailsTest, FailedChecksAndNullable) {
  json::Document doc = json::Document::Parse(
      R"({"error_code":"storage_verification_failed","failed_checks":[{"check":"read",)"
      R"("message":"denied","role":"r"}],"field":null})");
  ErrorDetailsUnion u(doc.root());
  // The flat union offers the member of one variant directly; the named accessor at the end reads
  // the same list through that variant's record.
  auto checks = *u.FailedChecks();
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(*checks[0].Message(), "denied");
  EXPECT_TRUE(u.Field().field.IsNull());
  auto d = u.AsStorageVerificationFailed();
  EXPECT_EQ(*(*d.FailedChecks())[0].Check(), "read");
}

TEST(ErrorDetailsTest, AccessorOfAnotherCode) {
  json::Document doc = json::Document::Parse(R"({"error_code":"file_expired"})");
  // The accessor for a different code neither fails nor rewrites anything: the record reports the
  // code that was received.
  EXPECT_EQ(*ErrorDetailsUnion(doc.root()).AsCMEKKeyDisabled().ErrorCode(), "file_expired");
}

}  // namespace
}  // namespace kiv::api
