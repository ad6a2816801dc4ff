/*
 * Builds the option list a client carries and turns each verb call into one pipeline request.
 * NewClientOptions puts the environment's defaults ahead of the caller's options and a boundary on
 * each side of the latter; ClientBase keeps that list unchanged, and CallOptions appends a call's
 * own options to a copy of it. The verb methods differ only in the method name and all end in
 * Execute. The time-out calculation stands apart: it gives a non-streaming request its time limit,
 * or refuses it when the reply might outlast ten minutes.
 */
#include "kiv/sdk/client_base.h"

#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <kiv/base/ascii.h>
#include <kiv/sdk/environment_credential.h>
#include <kiv/sdk/execute.h>
#include <kiv/sdk/model_limits.h>
#include <kiv/sdk/options.h>

namespace kiv::sdk {

RequestOptions DefaultClientOptions(bool credential_from_environment,
                                    const base::Environment& env) {
  RequestOptions out;
  out.push_back(option::WithHTTPClient(DefaultHTTPClient()));
  out.push_back(option::WithEnvironmentProduction());
  // Comes after the production default in the list; an empty variable leaves that default alone.
  if (std::string base = env.Value("QUORVELID_BASE_URL"); !base.empty()) {
    out.push_back(option::WithBaseURL(base));
  }
  if (credential_from_environment) {
    if (auto credential = EnvironmentCredential(env)) out.push_back(std::move(*credential));
  }
  if (std::optional<std::string> key = env.Get("QUORVELID_WEBHOOK_SIGNING_KEY")) {
    out.push_back(option::WithWebhookKey(*key));
  }
  if (std::optional<std::string> headers = env.Get("QUORVELID_CUSTOM_HEADERS")) {
    // One header per line, split at its first colon: "A: 1\nB: x:y" gives A = "1" and B = "x:y". A
    // line without a colon, such as the empty one after a final newline, adds nothing.
    std::string_view rest = *headers;
    while (true) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        out.push_back(option::WithHeader(std::string(base::TrimSpace(line.substr(0, colon))),
                                         std::string(base::TrimSpace(line.substr(colon + 1)))));
      }
      // With no newline left, substr above took the whole remainder, so the last line has been
      // handled before the loop ends.
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return out;
}

RequestOptions NewClientOptions(RequestOptions options) {
  // The library's edge: a program that builds its client this way gets the process's variables.
  return NewClientOptions(std::move(options), base::Environment::FromProcess());
}

RequestOptions NewClientOptions(RequestOptions options, const base::Environment& env) {
  RequestOptions all;
  // Carried even without the defaults, which leave out only what the defaults would take.
  all.push_back(ClientEnvironment(env));
  if (HasWithoutEnvironmentDefaults(options)) {
    all.push_back(option::WithEnvironmentProduction());
  } else {
    // The environment's credential is left out when the caller brings one. The check has to read
    // `options` here, before its elements are moved out below.
    RequestOptions defaults = DefaultClientOptions(!HasCredentialOption(options), env);
    all.insert(all.end(), std::make_move_iterator(defaults.begin()),
               std::make_move_iterator(defaults.end()));
  }
  all.push_back(CallBoundary());
  all.insert(all.end(), std::make_move_iterator(options.begin()),
             std::make_move_iterator(options.end()));
  all.push_back(CallBoundary());
  return all;
}

RequestOptions ClientBase::CallOptions(const RequestOptions& options) const {
  RequestOptions all;
  all.reserve(options_.size() + options.size());
  // The client's list is copied, not moved: it is the starting point of every later call as well.
  all.insert(all.end(), options_.begin(), options_.end());
  all.insert(all.end(), options.begin(), options.end());
  return all;
}

base::Status ClientBase::Execute(const base::Context& ctx, std::string_view method,
                                 std::string_view path, const RequestParams& params,
                                 DecodeTarget target, const RequestOptions& options) const {
  return ExecuteNewRequest(ctx, method, path, params, std::move(target), CallOptions(options));
}

base::Status ClientBase::Get(const base::Context& ctx, std::string_view path,
                             const RequestParams& params, DecodeTarget target,
                             const RequestOptions& options) const {
  return Execute(ctx, "GET", path, params, std::move(target), options);
}
base::Status ClientBase::Post(const base::Context& ctx, std::string_view path,
                              const RequestParams& params, DecodeTarget target,
                              const RequestOptions& options) const {
  return Execute(ctx, "POST", path, params, std::move(target), options);
}
base::Status ClientBase::Put(const base::Context& ctx, std::string_view path,
                             const RequestParams& params, DecodeTarget target,
                             const RequestOptions& options) const {
  return Execute(ctx, "PUT", path, params, std::move(target), options);
}
base::Status ClientBase::Patch(const base::Context& ctx, std::string_view path,
                               const RequestParams& params, DecodeTarget target,
                               const RequestOptions& options) const {
  return Execute(ctx, "PATCH", path, params, std::move(target), options);
}
base::Status ClientBase::Delete(const base::Context& ctx, std::string_view path,
                                const RequestParams& params, DecodeTarget target,
                                const RequestOptions& options) const {
  return Execute(ctx, "DELETE", path, params, std::move(target), options);
}

base::Result<std::chrono::nanoseconds> CalculateNonStreamingTimeout(
    int64_t max_tokens, std::string_view model, const RequestOptions& options,
    const ModelTokenLimit& model_limit) {
  auto pre = PreRequestOptions(options);
  if (!pre)
    return std::unexpected(base::Error::Wrap("error applying request options", pre.error()));
  // A time-out of the caller's is returned before the token count is looked at, so setting one
  // also lifts the refusal below.
  if (pre->request_timeout.count() != 0) return pre->request_timeout;

  constexpr std::chrono::nanoseconds kTenMinutes = std::chrono::minutes(10);
  // One hour per 128,000 tokens, in floating point as the limit table was made; saturated so a
  // huge count is refused rather than wrapping round to a short time.
  double expected = 3.6e12 * static_cast<double>(max_tokens) / 128000.0;
  // One token counts as 28,125,000 ns, so 21,333 tokens (about 599.99 s) pass and 21,334 (about
  // 600.02 s) are too long.
  bool too_long = expected > static_cast<double>(kTenMinutes.count());
  if (!too_long) {
    // Without a table of the caller's, the SDK's own.
    std::optional<int64_t> found = model_limit ? model_limit(model) : NonStreamingMaxTokens(model);
    // Through a volatile, so that the flag is tested before the payload is read: the optimiser
    // otherwise compares an empty optional's payload first, which is harmless but is reported by
    // memory checkers (valgrind) as a jump on uninitialised memory in every create.
    volatile int64_t limit = std::numeric_limits<int64_t>::max();
    // A model without a limit keeps the largest int64_t, which no count exceeds, so the time
    // estimate alone decides for it.
    if (found.has_value()) limit = *found;
    if (max_tokens > limit) too_long = true;
  }
  if (too_long) {
    return base::Fail("streaming is required for operations that may take longer than 10 minutes");
  }
  return kTenMinutes;
}

}  // namespace kiv::sdk
