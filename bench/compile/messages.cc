// A program that uses Messages and nothing else: create, stream and accumulate.
#include <cstdio>
#include <string>
#include <vector>

#include <kiv/sdk/messages.h>

int main() {
  kiv::base::Context ctx = kiv::base::Context::Background();
  kiv::sdk::Client client = kiv::sdk::NewClient();

  kiv::api::TextBlockParam text;
  text.text = "Hello";
  kiv::api::UserMessageParam user;
  // `emplace()` engages the empty content and `emplace_back()` adds one blank block to it, so the
  // text becomes the message's single block.
  user.content.emplace().emplace_back().of_text = std::move(text);
  kiv::api::MessageNewParams params;
  params.model = "vorune-test-1";
  params.max_tokens = 256;
  params.messages.emplace().emplace_back().of_user = std::move(user);

  auto reply = client.messages().New(ctx, params);
  if (!reply) return 1;
  for (const kiv::api::ContentBlockUnion& block : (*reply)->Content().value) {
    std::printf("%s\n", block.Text().value.c_str());
  }
  // The same params serve both calls, so nothing above may move out of them.
  auto stream = client.messages().NewStreaming(ctx, params);
  kiv::sdk::messages::MessageAccumulator accumulated;
  while (stream.Next()) {
    if (!accumulated.Accumulate(*stream.Current())) return 1;
  }
  // `Next()` returns false at the normal end and on a failure alike; only `Err()` tells them
  // apart.
  return stream.Err() ? 1 : 0;
}
