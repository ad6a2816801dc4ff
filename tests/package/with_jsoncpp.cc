// A program that uses jsoncpp beside the SDK. jsoncpp's pkg-config flags add its include folder,
// whose json/value.h and json/writer.h bear the names of the SDK's own json/ headers: built with
// those flags before and after the SDK's, each library must still find its own headers.
#include <json/value.h>
#include <json/writer.h>

#include <kiv/sdk/models.h>

int main() {
  Json::Value settings;
  settings["model"] = "vorune-test-1";
  kiv::base::Context ctx = kiv::base::Context::Background();
  kiv::sdk::Client client = kiv::sdk::NewClient();
  auto model = client.models().Get(ctx, settings["model"].asString());
  return model && !Json::writeString(Json::StreamWriterBuilder(), settings).empty() ? 0 : 1;
}
