/*
 * Reduces an option list to the one credential that takes effect, and builds the errors that
 * credential code reports. ResolveCredential scans the flattened list once to find the last
 * credential, call boundary and credential with settings, then copies the list with the overridden
 * credentials removed or cut down to their settings.
 */
#include "kiv/sdk/credential.h"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#include <kiv/sdk/options.h>
#include <kiv/sdk/request_config.h>

namespace kiv::sdk {
namespace {

using Kind = RequestOption::Kind;

// Takes effect at its place in the list, so it records the base URL as the options before it left
// it, not as later ones change it.
RequestOption RecordClientBaseURL() {
  return RequestOption::FromFunc([](RequestConfig& c) -> base::Status {
    c.client_base_url = c.base_url ? c.base_url : c.default_base_url;
    return {};
  });
}

}  // namespace

base::Result<RequestOptions> ResolveCredential(const RequestOptions& options) {
  RequestOptions flat = Flatten(options);
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t last_credential = kNone, last_boundary = kNone, last_with_settings = kNone;
  bool boundary_seen = false;
  std::string segment_name;
  for (size_t i = 0; i < flat.size(); ++i) {
    const RequestOption& o = flat[i];
    if (o.kind() == Kind::kCallBoundary) {
      last_boundary = i;
      boundary_seen = true;
      segment_name.clear();
    } else if (o.kind() == Kind::kCredential) {
      // Only credentials of different names after the same boundary conflict. Before the first
      // boundary, a later credential simply replaces an earlier one.
      if (boundary_seen && !segment_name.empty() && segment_name != o.credential_name()) {
        return base::Fail(fmt::format(
            "option: pass at most one of WithAPIKey, WithAuthToken, WithConfig, WithConfigQuiet, "
            "WithProfile and WithFederationTokenProvider; got {} and {}",
            segment_name, o.credential_name()));
      }
      segment_name = o.credential_name();
      last_credential = i;
      if (o.has_settings()) last_with_settings = i;
    }
  }

  RequestOptions out;
  out.reserve(flat.size());
  for (size_t i = 0; i < flat.size(); ++i) {
    const RequestOption& o = flat[i];
    // The last boundary becomes the recording step when no credential follows it. With a
    // credential after it, the boundary is copied as it stands.
    if (i == last_boundary && (last_credential == kNone || last_credential < i)) {
      out.push_back(RecordClientBaseURL());
    } else if (o.kind() != Kind::kCredential || i == last_credential) {
      out.push_back(o);
    } else if (i == last_with_settings) {
      // An overridden credential still contributes its settings, but only the last one that has
      // them. For A with settings, a boundary and B without, the result is A's settings, the
      // boundary and B. If the winning credential has settings itself, it was copied whole above
      // and no earlier settings are kept.
      out.push_back(o.SettingsOnly());
    }
  }
  return out;
}

base::Error MakeCredentialResolutionError(std::string message, std::optional<base::Error> err) {
  // The payload keeps message and cause as separate fields, so code can read them without taking
  // the text apart.
  auto payload = std::make_shared<CredentialResolutionError>();
  payload->message = message;
  payload->err = err;
  if (err) {
    return base::Error::WithCause(
        fmt::format("credential resolution error: {}: {}", message, err->message()), *err, payload);
  }
  return base::Error("credential resolution error: " + message, payload);
}

base::Error MarkLocalCredentialFailure(base::Error error) {
  // The text is copied out first because `error` is moved in the same call, where the order of
  // evaluating arguments is not fixed. The message stays the same, and only the payload marks the
  // failure as local.
  std::string text = error.message();
  return base::Error::WithCause(std::move(text), std::move(error),
                                std::make_shared<LocalCredentialFailure>());
}

}  // namespace kiv::sdk
