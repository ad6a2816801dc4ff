// What every client is built on: one option list (environment defaults, a call boundary, the
// caller's options, a second boundary) that every call starts from, and the generic verbs that
// send any method and path through the pipeline. The clients themselves (sdk/client.h) add one
// service object per API area, each holding the same list.
#ifndef KIV_SDK_CLIENT_BASE_H_
#define KIV_SDK_CLIENT_BASE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/sdk/request_builder.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk {

class ClientBase {
 public:
  explicit ClientBase(RequestOptions options) : options_(std::move(options)) {}

  // The full option list; never changed after construction.
  const RequestOptions& options() const { return options_; }

  base::Status Execute(const base::Context& ctx, std::string_view method, std::string_view path,
                       const RequestParams& params, DecodeTarget target,
                       const RequestOptions& options = {}) const;
  base::Status Get(const base::Context& ctx, std::string_view path, const RequestParams& params,
                   DecodeTarget target, const RequestOptions& options = {}) const;
  base::Status Post(const base::Context& ctx, std::string_view path, const RequestParams& params,
                    DecodeTarget target, const RequestOptions& options = {}) const;
  base::Status Put(const base::Context& ctx, std::string_view path, const RequestParams& params,
                   DecodeTarget target, const RequestOptions& options = {}) const;
  base::Status Patch(const base::Context& ctx, std::string_view path, const RequestParams& params,
                     DecodeTarget target, const RequestOptions& options = {}) const;
  base::Status Delete(const base::Context& ctx, std::string_view path, const RequestParams& params,
                      DecodeTarget target, const RequestOptions& options = {}) const;

  // The client's options followed by a call's own, as every operation applies them.
  RequestOptions CallOptions(const RequestOptions& options) const;

 private:
  RequestOptions options_;
};

// The option list NewClient builds its client over: the defaults (from the environment unless
// WithoutEnvironmentDefaults), a call boundary, `options`, a second boundary; every call also
// carries the environment, for what it reads of it when it runs (ClientEnvironment). Never
// fails: a bad option fails each call that applies it. For a caller that needs the list without
// the services. The environment is the process's, read once, now.
RequestOptions NewClientOptions(RequestOptions options = {});
// The same over `env` in place of the process's environment, for a caller that holds its own
// (the command line's run, tests).
RequestOptions NewClientOptions(RequestOptions options, const base::Environment& env);

// HTTP client, default base URL, QUORVELID_BASE_URL, the environment's credential when asked,
// QUORVELID_WEBHOOK_SIGNING_KEY and QUORVELID_CUSTOM_HEADERS, in that order, all read from `env`.
RequestOptions DefaultClientOptions(bool credential_from_environment, const base::Environment& env);

// The time-out that non-streaming message creation adds: the caller's WithRequestTimeout when
// given, else 10 minutes, refused when the reply could take longer. `model_limit` gives a
// model's non-streaming output limit, when it has one; without it, NonStreamingMaxTokens.
using ModelTokenLimit = std::function<std::optional<int64_t>(std::string_view model)>;
base::Result<std::chrono::nanoseconds> CalculateNonStreamingTimeout(
    int64_t max_tokens, std::string_view model, const RequestOptions& options,
    const ModelTokenLimit& model_limit = nullptr);

}  // namespace kiv::sdk

#endif  // KIV_SDK_CLIENT_BASE_H_
