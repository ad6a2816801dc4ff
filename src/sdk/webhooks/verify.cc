/*
 * Checks a signed delivery against a shared secret and a clock. FromKey turns the key text into
 * key bytes and yields a Verifier only when these are not empty. Verify then requires the three
 * headers, parses the timestamp, tests it against the time window and at last recomputes the
 * signature with Sign and looks for it among the offered ones. The first check that fails decides
 * the error, and the small helpers wrap its cause so that the reason travels with the text.
 */
#include "kiv/sdk/webhooks/verify.h"

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <kiv/base/quote.h>
#include <kiv/base/sha256.h>
#include <kiv/json/base64.h>

namespace kiv::sdk::webhooks {
namespace {

bool IsBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Where standard base64 text goes wrong: the first byte outside the alphabet, else the first
// padding byte out of place, else the end (a short final group).
size_t Base64FaultAt(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsBase64Letter(text[i]) && text[i] != '=') return i;
  }
  // Padding is in place only when the length is a multiple of four, with at most two '=' and
  // nothing else after the first. So "ab=c" faults at 2 and "a===" at 1, while "abcde" has no
  // padding and faults at its end, 5.
  size_t pad = text.find('=');
  if (pad != std::string_view::npos &&
      (text.size() % 4 != 0 || pad + 2 < text.size() ||
       text.substr(pad).find_first_not_of('=') != std::string_view::npos)) {
    return pad;
  }
  return text.size();
}

std::shared_ptr<const VerifyFailure> Failure(VerifyFailure::Reason reason) {
  return std::make_shared<const VerifyFailure>(reason);
}

base::Error VerifyError(base::Error cause) {
  return base::Error::WithCause("unable to verify payload, err: " + cause.message(), cause);
}

base::Error VerifyError(VerifyFailure::Reason reason, std::string text) {
  return VerifyError(base::Error(std::move(text), Failure(reason)));
}

// A decimal 64-bit integer with an optional sign, as the standard's senders write it.
base::Result<int64_t> ParseTimestamp(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  auto fail = [&](std::string_view why) {
    return base::Fail("parsing " + base::Quote(text) + ": " + std::string(why));
  };
  if (digits.empty()) return fail("invalid syntax");
  // Accumulated as a negative number so that the minimum fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail("invalid syntax");
    int digit = c - '0';
    // Division truncates toward zero, which here gives the lowest value that can still take the
    // digit. At -922337203685477580, digit 8 reaches exactly the minimum and passes, while 9 sets
    // overflow. Scanning goes on after an overflow, so a later letter is still reported as bad
    // syntax.
    if (value < (kMin + digit) / 10) overflow = true;
    if (!overflow) value = value * 10 - digit;
  }
  // The minimum has no positive counterpart: without a minus sign it is out of range, and negating
  // it below would overflow.
  if (overflow || (!negative && value == kMin)) return fail("value out of range");
  return negative ? value : -value;
}

// Equal texts, in time that depends only on the lengths.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // The early return gives away only the length, which is no secret: the base64 of a 32-byte
  // digest has 44 characters whatever the key.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered and judged after the loop; returning at the first unequal byte
    // would let the time tell how long a prefix was right.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// Keeps empty parts: "" gives one and "a,,b" gives three. The parts point into the caller's text,
// which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

base::Result<Verifier> Verifier::FromKey(std::string_view key) {
  if (key.starts_with(kSecretPrefix)) {
    key.remove_prefix(kSecretPrefix.size());
  }
  std::optional<std::string> secret = json::Base64Decode(key);
  if (!secret) {
    base::Error cause("illegal base64 data at input byte " + std::to_string(Base64FaultAt(key)));
    return base::Fail(
        base::Error::WithCause("unable to create webhook, err: " + cause.message(), cause));
  }
  if (secret->empty()) {
    base::Error cause("the signing secret is empty");
    return base::Fail(
        base::Error::WithCause("unable to create webhook, err: " + cause.message(), cause));
  }
  return Verifier(std::move(*secret));
}

std::string Verifier::Sign(std::string_view id, int64_t timestamp, std::string_view body) const {
  std::string message;
  // Two dots and the longest 64-bit number, 20 characters with its sign, fit in the 24 extra
  // bytes.
  message.reserve(id.size() + body.size() + 24);
  message.append(id).append(".").append(std::to_string(timestamp)).append(".").append(body);
  return json::Base64Encode(base::AsBytes(base::HmacSha256(secret_, message)));
}

base::Status Verifier::Verify(std::string_view body, const http::Headers& headers,
                              base::Time now) const {
  using Reason = VerifyFailure::Reason;
  std::string_view id = headers.Get("webhook-id");
  std::string_view timestamp_text = headers.Get("webhook-timestamp");
  std::string_view signatures = headers.Get("webhook-signature");
  if (id.empty() || timestamp_text.empty() || signatures.empty()) {
    return base::Fail(VerifyError(Reason::kMissingHeaders, "missing required headers"));
  }
  base::Result<int64_t> timestamp = ParseTimestamp(timestamp_text);
  if (!timestamp) {
    base::Error joined(timestamp.error().message() + "\ninvalid signature headers");
    return base::Fail(VerifyError(
        base::Error::WithCause("unable to parse timestamp header, err: " + joined.message(), joined,
                               Failure(Reason::kBadTimestamp))));
  }
  // At the clock's full precision: 300.5 seconds old is too old, exactly 300 is not. The
  // timestamp holds whole seconds, so a fraction of the clock's second can only push it out of
  // the window on the old side.
  int64_t now_seconds = now.UnixSeconds();
  int64_t oldest = now_seconds - kToleranceSeconds;
  if (*timestamp < oldest || (*timestamp == oldest && now.Nanos() > 0)) {
    return base::Fail(VerifyError(Reason::kTooOld, "message timestamp too old"));
  }
  if (*timestamp > now_seconds + kToleranceSeconds) {
    return base::Fail(VerifyError(Reason::kTooNew, "message timestamp too new"));
  }
  std::string expected = Sign(id, *timestamp, body);
  for (std::string_view entry : Split(signatures, ' ')) {
    std::vector<std::string_view> parts = Split(entry, ',');
    // The header may hold several entries, such as "v1,abc v1,def", and one match is enough.
    // Entries of another version or without a comma are passed over rather than failing the
    // delivery.
    if (parts.size() < 2 || parts[0] != "v1") continue;
    if (ConstantTimeEqual(parts[1], expected)) return {};
  }
  return base::Fail(VerifyError(Reason::kNoMatch, "no matching signature found"));
}

}  // namespace kiv::sdk::webhooks
