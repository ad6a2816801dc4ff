// A program of one's own whose global names are the ones the library uses inside its namespace:
// the SDK's headers must leave every one of them to the program. Built once as it is and once
// with GLOBAL_JSON_ALIAS, as a program that aliases its JSON library's type as `json`.
#ifdef GLOBAL_JSON_ALIAS
using json = int;
#else
namespace json {}
#endif
namespace base {
struct Error {
  int code;
};
}  // namespace base
namespace api {}
namespace http {}
namespace sdk {}
namespace telemetry {}
using Status = bool;

#include <kiv/base/context.h>
#include <kiv/sdk/client.h>

int main() {
  base::Error own{0};
  kiv::base::Context ctx = kiv::base::Context::Background();
  kiv::sdk::Client client = kiv::sdk::NewClient();
  kiv::api::MessageNewParams params;
  params.model = "vorune-test-1";
  auto reply = client.messages().New(ctx, params);
  return own.code + (reply.has_value() ? 0 : 1);
}
