// Verification of webhook deliveries by the Standard Webhooks scheme: the sender signs
// "<webhook-id>.<webhook-timestamp>.<body>" with HMAC-SHA256 under the endpoint's secret and
// sends the base64 digest as a "v1,<signature>" entry of the "webhook-signature" header.
#ifndef KIV_SDK_WEBHOOKS_VERIFY_H_
#define KIV_SDK_WEBHOOKS_VERIFY_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/base/time.h>
#include <kiv/http/headers.h>

namespace kiv::sdk::webhooks {

// The prefix that signing secrets may carry in front of their base64 text.
inline constexpr std::string_view kSecretPrefix = "whsec_";
// How far a delivery's timestamp may lie from the receiver's clock, either way.
inline constexpr int64_t kToleranceSeconds = 300;

// Carried by the cause of every verification failure, so that a caller can tell them apart.
class VerifyFailure : public base::ErrorPayload {
 public:
  enum class Reason { kMissingHeaders, kBadTimestamp, kTooOld, kTooNew, kNoMatch };
  explicit VerifyFailure(Reason reason) : reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

class Verifier {
 public:
  // The key is the secret in standard base64, optionally after kSecretPrefix. Fails with
  // "unable to create webhook, err: <cause>" when it does not decode, or decodes to nothing:
  // an empty HMAC key would let anyone compute a valid signature.
  static base::Result<Verifier> FromKey(std::string_view key);

  // Checks the three signature headers and the body against the secret at the instant `now`.
  // Failures read "unable to verify payload, err: <cause>", the cause carrying a VerifyFailure.
  base::Status Verify(std::string_view body, const http::Headers& headers, base::Time now) const;

  // The "v1" signature of one delivery: base64 of the HMAC over "<id>.<timestamp>.<body>".
  std::string Sign(std::string_view id, int64_t timestamp, std::string_view body) const;

 private:
  explicit Verifier(std::string secret) : secret_(std::move(secret)) {}

  std::string secret_;  // the decoded key bytes
};

}  // namespace kiv::sdk::webhooks

#endif  // KIV_SDK_WEBHOOKS_VERIFY_H_
