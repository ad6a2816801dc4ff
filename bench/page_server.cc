// Serves one file as the JSON reply to every GET, for the list benchmarks in scripts/bench: the
// Python mock spends longer serialising and sending a 100,000-item page than kiv spends printing
// it, which would make the comparison measure the mock. Prints "PORT <n>" once listening.
//   page_server FILE
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fputs("usage: page_server FILE\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    (void)std::fprintf(stderr, "page_server: cannot read %s\n", argv[1]);
    return 1;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const std::string body = text.str();

  httplib::Server server;
  server.Get(".*", [&body](const httplib::Request&, httplib::Response& reply) {
    reply.set_content(body, "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    (void)std::fputs("page_server: cannot listen\n", stderr);
    return 1;
  }
  // The benchmark reads the port from this line: without it there is nothing to measure.
  if (std::printf("PORT %d\n", port) < 0 || std::fflush(stdout) != 0) return 1;
  return server.listen_after_bind() ? 0 : 1;
}
