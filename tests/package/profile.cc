// Saves a profile with its credentials, loads it back as the active one and sends a request
// with it, from the installed headers alone. Usage: profile CONFIG_DIR BASE_URL.
#include <cstdio>
#include <string>

#include <kiv/sdk/auth/environment.h>
#include <kiv/sdk/auth/profile.h>
#include <kiv/sdk/models.h>

namespace auth = kiv::sdk::auth;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dir = argv[1];
  auth::Config config;
  config.base_url = argv[2];
  config.organization_id = "org_1";
  // emplace creates the optional's value and returns a reference into config, so the lines below
  // fill the config that is saved.
  auth::AuthenticationInfo& authentication = config.authentication.emplace();
  authentication.type = auth::kUserOAuth;
  authentication.user_oauth.emplace().client_id = "client-1";
  auth::Credentials credentials;
  credentials.access_token = "token-of-the-profile";
  credentials.refresh_token = "refresh-of-the-profile";
  credentials.expires_at = 4102444800;  // 2100
  // The braced list runs all three calls, left to right, before the loop body sees the first
  // status. A failed save therefore doesn't keep the later writes from being tried; the loop then
  // reports the first failure.
  for (kiv::base::Status s :
       {auth::SaveProfile(dir, "work", config),
        auth::WriteCredentials(auth::ProfileCredentialsPath(dir, "work"), credentials),
        auth::SetActiveProfile(dir, "work")}) {
    if (!s) {
      std::fprintf(stderr, "%s\n", s.error().message().c_str());
      return 1;
    }
  }

  // Holds the config folder and nothing else, so the base URL and the token used below have to
  // come from the saved profile.
  kiv::base::Environment env({{"QUORVELID_CONFIG_DIR", dir}});
  auto names = auth::ListProfiles(dir);
  auto loaded = auth::LoadConfig(env);
  if (!names || !loaded) return 1;
  for (const std::string& name : *names) std::printf("profile %s\n", name.c_str());
  std::printf("base url %s\n", loaded->base_url.c_str());
  std::printf("type %s\n", loaded->authentication->type.c_str());
  // Prints 1 when loading filled in the path; the config saved above never set credentials_path.
  std::printf("credentials in place: %d\n", loaded->authentication->credentials_path ==
                                                auth::ProfileCredentialsPath(dir, "work"));

  kiv::base::Context ctx = kiv::base::Context::Background();
  kiv::sdk::Client client = kiv::sdk::NewClient({auth::WithConfig(*loaded)}, env);
  auto model = client.models().Get(ctx, "m-a");
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().message().c_str());
    return 1;
  }
  std::printf("model %s\n", (*model)->ID().value.c_str());
  return 0;
}
