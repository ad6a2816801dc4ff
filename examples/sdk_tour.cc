// A tour of the SDK: list models page after page, create a message from typed parameters and
// read its typed blocks and usage, stream a message and accumulate it, create a beta message
// and read its typed reply, and read an API error. The base URL and key come from
// QUORVELID_BASE_URL and QUORVELID_API_KEY, as for every client.
#include <cstdio>
#include <string>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/json/record.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/messages.h>
#include <kiv/sdk/messages/accumulator.h>
#include <kiv/sdk/models.h>

namespace {

kiv::api::MessageParam UserText(std::string text) {
  kiv::api::TextBlockParam block;
  block.text = std::move(text);
  kiv::api::ContentBlockParamUnion content;
  content.of_text = std::move(block);
  kiv::api::UserMessageParam user;
  user.content = std::vector<kiv::api::ContentBlockParamUnion>{content};
  kiv::api::MessageParam turn;
  turn.of_user = std::move(user);
  return turn;
}

// The same turn in the beta records, which nest as the standard ones do.
kiv::api::BetaMessageParam BetaUserText(std::string text) {
  kiv::api::BetaMessageParam turn;
  turn.of_user.emplace().content.emplace().emplace_back().of_text.emplace().text = std::move(text);
  return turn;
}

// A standard or a beta message: their blocks and usage read alike.
template <class Message>
void PrintMessage(const char* label, const Message& message) {
  for (const auto& block : message.Content().value) {
    std::printf("%s %s: %s\n", label, block.Type().value.c_str(), block.Text().value.c_str());
  }
  const auto usage = message.Usage().value;
  std::printf("%s usage: %lld in, %lld out\n", label,
              static_cast<long long>(usage.InputTokens().value),
              static_cast<long long>(usage.OutputTokens().value));
}

}  // namespace

int main() {
  kiv::base::Context ctx = kiv::base::Context::Background();
  kiv::sdk::Client client = kiv::sdk::NewClient({kiv::sdk::option::WithMaxRetries(0)});

  // Every model, fetching the next page as the walk needs it.
  auto models = client.models().ListAutoPaging(ctx);
  while (models.Next()) std::printf("model %s\n", models.Current()->ID().value.c_str());
  if (models.Err()) std::printf("list failed: %s\n", models.Err()->message().c_str());

  kiv::api::MessageNewParams params;
  params.model = "vorune-test-1";
  params.max_tokens = 256;
  params.messages = {UserText("Hello")};

  auto reply = client.messages().New(ctx, params);
  if (!reply) return std::printf("create failed: %s\n", reply.error().message().c_str()), 1;
  PrintMessage("created", **reply);

  auto stream = client.messages().NewStreaming(ctx, params);
  kiv::sdk::messages::MessageAccumulator accumulated;
  while (stream.Next()) {
    if (auto s = accumulated.Accumulate(*stream.Current()); !s) {
      return std::printf("bad event: %s\n", s.error().message().c_str()), 1;
    }
  }
  if (stream.Err()) return std::printf("stream failed: %s\n", stream.Err()->message().c_str()), 1;
  PrintMessage("streamed", *accumulated.Message());

  // The beta create, read as its typed reply; the service needs its messages as well.
  kiv::api::BetaMessageNewParams beta;
  beta.model = params.model;
  beta.max_tokens = params.max_tokens;
  beta.messages = {BetaUserText("Hello")};
  auto beta_reply = client.beta().messages().New(ctx, beta);
  if (!beta_reply) return std::printf("beta failed: %s\n", beta_reply.error().message().c_str()), 1;
  std::printf("beta %s\n", (*beta_reply)->ID().value.c_str());
  PrintMessage("beta", **beta_reply);

  // An API error carries the status, the error type and the message of the reply.
  auto missing = client.models().Get(ctx, "no-such-model");
  if (missing) return std::printf("expected an error\n"), 1;
  if (const kiv::sdk::ApiError* e = missing.error().As<kiv::sdk::ApiError>()) {
    std::printf("error %d %s: %s\n", e->status_code, e->Type().c_str(), e->message.c_str());
  }
  return 0;
}
