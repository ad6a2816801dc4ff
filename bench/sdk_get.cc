// One GET through the SDK, printing the body: the request benchmark in scripts/bench runs it
// beside `curl -s URL` against the local mock.
//   sdk_get http://127.0.0.1:PORT/v1/models
#include <cstdio>
#include <string>
#include <string_view>

#include <kiv/sdk/client_core.h>
#include <kiv/sdk/options.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: sdk_get URL\n", stderr);
    return 2;
  }
  std::string_view url = argv[1];
  size_t authority = url.find("://");
  size_t path_start = authority == std::string_view::npos ? 0 : url.find('/', authority + 3);
  if (path_start == std::string_view::npos) path_start = url.size();
  std::string base(url.substr(0, path_start));
  std::string path(url.substr(path_start));

  kiv::sdk::Client client = kiv::sdk::NewClient({kiv::sdk::WithoutEnvironmentDefaults(),
                                                 kiv::sdk::option::WithBaseURL(base + "/"),
                                                 kiv::sdk::option::WithMaxRetries(0)});
  std::string body;
  auto status =
      client.Get(kiv::base::Context::Background(), path, {}, kiv::sdk::DecodeTarget::Bytes(&body));
  if (!status) {
    (void)std::fprintf(stderr, "%s\n", status.error().message().c_str());
    return 1;
  }
  return std::fwrite(body.data(), 1, body.size(), stdout) == body.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
