// The record that carries one API call from its options to the wire. Options edit it strictly in
// list order (request_option.h); request_builder.h makes it, execute.h sends it.
#ifndef KIV_SDK_REQUEST_CONFIG_H_
#define KIV_SDK_REQUEST_CONFIG_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/http/transport.h>
#include <kiv/http/url.h>
#include <kiv/sdk/decode_target.h>
#include <kiv/sdk/open_telemetry_config.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk {

// One attempt's request as the middlewares and the sender see it.
struct OutgoingRequest {
  base::Context context;
  http::Request http;
  http::ConnectionTrace* trace = nullptr;  // set only when the call retries conservatively
  // The record being sent, for middlewares that read its settings at send time (the bearer
  // middleware compares URLs with its base URL). Null outside the pipeline.
  const RequestConfig* config = nullptr;
};

// A reply handed to the caller, with the request that produced it as last sent.
struct Reply {
  http::Response response;
  std::optional<http::Request> request;
};

using MiddlewareNext = std::function<base::Result<http::Response>(OutgoingRequest&)>;
// May change the request, call next, and change or replace the reply. Runs once per attempt.
using Middleware =
    std::function<base::Result<http::Response>(OutgoingRequest&, const MiddlewareNext&)>;

// Sends requests in place of the HTTP client.
class HTTPDoer {
 public:
  virtual ~HTTPDoer() = default;
  virtual base::Result<http::Response> Do(OutgoingRequest& request) = 0;
};

using Qualifiers = std::map<std::string, std::string, std::less<>>;

struct RequestConfig {
  int max_retries = 2;
  std::chrono::nanoseconds request_timeout{0};  // per attempt; 0 is none
  // The pause before a retry: returns after `delay` or once `call` has ended. Null waits on
  // the call's context; tests put their own here to act at that moment or not to wait.
  std::function<void(const base::Context& call, std::chrono::nanoseconds delay)> wait_before_retry =
      nullptr;
  base::Context context = base::Context::Background();
  // Method, URL (relative to the base URL until execution), headers. Its body stays empty until
  // execution, so options can still replace `body`.
  http::Request request;
  std::optional<http::Url> base_url;
  std::optional<http::Url> default_base_url;
  std::optional<http::Url> client_base_url;  // the client level's choice, for token middlewares
  std::shared_ptr<HTTPDoer> custom_http_doer;
  http::Transport* http_client = nullptr;
  std::vector<Middleware> middlewares;  // the first is the outermost
  std::shared_ptr<const Qualifiers> qualifiers;
  bool conservative_retries = false;
  std::string api_key;
  std::string auth_token;
  std::string webhook_key;
  OpenTelemetryConfig open_telemetry;
  // The environment of the client the call goes through, for what a call reads of it when it
  // runs (the tracing variables, a profile's identity token); null: none is set.
  std::shared_ptr<const base::Environment> environment;
  DecodeTarget response_body_into;
  std::shared_ptr<Reply>* response_into = nullptr;  // the final reply, whatever the outcome

  // The body: bytes that can be sent again, a reader that can be sent once, or a source that
  // is read afresh for each attempt (an upload from disk).
  std::optional<std::string> body;
  std::shared_ptr<http::Body> body_reader;
  std::shared_ptr<const http::BodySource> body_source;
  // Set at execution when the attached body can be produced again for a retry.
  bool body_replayable = true;

  // The operation's reply target: the effective one and the one its telemetry compares with.
  void SetResponseBodyInto(DecodeTarget target);
  // Applies the options in order; the first failure stops and is returned.
  base::Status Apply(const RequestOptions& options);
  // A record for a follow-up request (a next page) on `context`: the settings travel, the body,
  // decode targets and client base URL do not. None when the body cannot be produced again.
  std::optional<RequestConfig> Clone(const base::Context& context) const;
  // *environment, or an empty one.
  const base::Environment& env() const;
};

// Gives every call `env`, the environment its client was built over; NewClient puts it first in
// the client's option list.
RequestOption ClientEnvironment(base::Environment env);

// The qualifier labels that travel in an attempt's context, or none.
std::shared_ptr<const Qualifiers> QualifiersOf(const OutgoingRequest& request);
// The context carrying `qualifiers`, as the pipeline makes it for each attempt.
base::Context WithQualifiersValue(const base::Context& context,
                                  std::shared_ptr<const Qualifiers> qualifiers);

// Runs only the options that exist before any request (time-out, webhook key) on a zero record,
// not looking inside joined options.
base::Result<RequestConfig> PreRequestOptions(const RequestOptions& options);

}  // namespace kiv::sdk

#endif  // KIV_SDK_REQUEST_CONFIG_H_
