// Serves one file as the JSON reply to every GET, for the list benchmarks in scripts/bench: the
// Python mock spends longer serialising and sending a 100,000-item page than kiv spends printing
// it, which would make the comparison measure the mock. Prints "PORT <n>" once listening.
// A client that accepts gzip gets the reply compressed once at start-up, as a service sends it,
// so the time of every run is the client's decoding and not the server's compressing.
// With PAGES above 1 the file (a list page ending in "has_more":false}) is served as that many
// pages: each but the last says has_more and names the next by its last_id ("p2", "p3", ...),
// which the client sends back as after_id.
//   page_server FILE [PAGES]
#include <httplib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The text in gzip form; empty when zlib fails.
std::string Gzip(const std::string& text) {
  z_stream z{};
  // 15 + 16: a gzip wrapper around the deflate stream.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return {};
  }
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return done == Z_STREAM_END ? out : std::string();
}

struct Page {
  std::string plain;  // kept for the one-page case only: many pages are served compressed
  std::string gzipped;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    (void)std::fputs("usage: page_server FILE [PAGES]\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    (void)std::fprintf(stderr, "page_server: cannot read %s\n", argv[1]);
    return 1;
  }
  const int pages = argc == 3 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 1;
  std::ostringstream text;
  text << file.rdbuf();
  std::string body = text.str();
  constexpr std::string_view kLast = "\"has_more\":false}";
  if (pages < 1 || (pages > 1 && !std::string_view(body).ends_with(kLast))) {
    (void)std::fputs("page_server: PAGES needs a list page ending in \"has_more\":false}\n",
                     stderr);
    return 2;
  }

  std::vector<Page> served(static_cast<size_t>(pages));
  for (int k = 1; k < pages; ++k) {
    std::string more = body.substr(0, body.size() - kLast.size()) +
                       "\"has_more\":true,\"last_id\":\"p" + std::to_string(k + 1) + "\"}";
    served[static_cast<size_t>(k - 1)].gzipped = Gzip(more);
  }
  served.back().gzipped = Gzip(body);
  if (pages == 1) served.back().plain = std::move(body);
  for (const Page& page : served) {
    if (page.gzipped.empty()) return 1;
  }

  httplib::Server server;
  // The library compresses "application/json" on every request by itself; with a charset the
  // type is one it leaves alone, so the body goes out as prepared here.
  constexpr const char* kType = "application/json; charset=utf-8";
  server.Get(".*", [&served](const httplib::Request& request, httplib::Response& reply) {
    size_t k = 0;
    if (request.has_param("after_id")) {
      std::string id = request.get_param_value("after_id");
      if (id.size() > 1 && id[0] == 'p')
        k = static_cast<size_t>(std::strtol(id.c_str() + 1, nullptr, 10)) - 1;
      if (k >= served.size()) k = served.size() - 1;
    }
    const Page& page = served[k];
    if (page.plain.empty() ||
        request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
      reply.set_header("Content-Encoding", "gzip");
      reply.set_content(page.gzipped, kType);
      return;
    }
    reply.set_content(page.plain, kType);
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
