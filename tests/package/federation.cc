// A request whose credential comes from a workload identity token that the program itself
// provides, from the installed headers alone. Usage: federation MODEL_ID.
#include <cstdio>
#include <string>

#include <kiv/sdk/auth/federation.h>
#include <kiv/sdk/models.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kiv::base::Context ctx = kiv::base::Context::Background();
  int asked = 0;
  kiv::sdk::auth::FederationOptions federation;
  federation.federation_rule_id = "fdrl_1";
  federation.organization_id = "org_1";
  kiv::sdk::Client client = kiv::sdk::NewClient({kiv::sdk::auth::WithFederationTokenProvider(
      [&asked](const kiv::base::Context&) -> kiv::base::Result<std::string> {
        ++asked;
        return std::string("jwt-of-the-workload");
      },
      federation)});
  for (int i = 0; i < 2; ++i) {  // the second call reuses the exchanged token
    auto model = client.models().Get(ctx, argv[1]);
    if (!model) {
      std::fprintf(stderr, "%s\n", model.error().message().c_str());
      return 1;
    }
    std::printf("model %s\n", (*model)->ID().value.c_str());
  }
  std::printf("identity tokens asked: %d\n", asked);
  return 0;
}
