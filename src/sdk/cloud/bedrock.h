// Amazon Bedrock as a route of the ordinary client: one option that sets the Bedrock base URL
// and installs a middleware that refuses the APIs Bedrock does not serve, moves the version and
// beta headers into the JSON body, turns a Messages call into a model invocation, sends the
// Bedrock-hosted managed-agent calls to the regional endpoint, authenticates with a bearer token
// or SigV4, and turns an AWS event-stream reply into server-sent events.
#ifndef KIV_SDK_CLOUD_BEDROCK_H_
#define KIV_SDK_CLOUD_BEDROCK_H_

#include <memory>
#include <optional>
#include <string>

#include <kiv/base/environment.h>
#include <kiv/http/transport.h>
#include <kiv/sdk/cloud/aws_config.h>
#include <kiv/sdk/cloud/event_stream.h>
#include <kiv/sdk/request_config.h>
#include <kiv/sdk/request_option.h>

namespace kiv::sdk::cloud::bedrock {

// Never fails itself: a configuration without credentials fails each request. Reads
// QUORVELID_BEDROCK_BASE_URL and AWS_BEARER_TOKEN_BEDROCK of the process's environment, once,
// now.
RequestOption WithConfig(AwsConfig config);
// The same with the variables of `env` (the command line's run, tests).
RequestOption WithConfig(AwsConfig config, const base::Environment& env);

// AWS_BEARER_TOKEN_BEDROCK of `env`, a preference for bearer auth, or a bearer provider without
// credentials select bearer tokens; everything else signs.
AwsConfig ResolveAuth(AwsConfig config, const base::Environment& env);
BearerTokenProvider NewStaticBearerTokenProvider(std::string token);

// The model invocation endpoint `escaped_path` ends with, if any.
std::optional<std::string> MatchEndpoint(std::string_view escaped_path);

std::string RuntimeBaseURL(const std::string& region);
std::string RegionalHost(const std::string& region);

Middleware BedrockMiddleware(AwsConfig config);

// Reads event-stream messages from `body` and hands out server-sent-event text.
class SseTranslatingBody : public http::Body {
 public:
  explicit SseTranslatingBody(std::unique_ptr<http::Body> body)
      : body_(std::move(body)), decoder_(body_.get()) {}
  base::Result<size_t> Read(char* buf, size_t len) override;
  void Close() override { body_->Close(); }

 private:
  void Translate(const EventStreamMessage& message);
  void Emit(std::string_view event, std::string_view data);
  void EmitError(std::string_view type, std::string_view message);

  std::unique_ptr<http::Body> body_;
  EventStreamDecoder decoder_;
  std::string buffer_;
  size_t offset_ = 0;
  std::optional<base::Error> error_;
  bool ended_ = false;
};

}  // namespace kiv::sdk::cloud::bedrock

#endif  // KIV_SDK_CLOUD_BEDROCK_H_
