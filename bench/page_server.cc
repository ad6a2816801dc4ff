// Serves one file as the JSON reply to every GET, for the list benchmarks in scripts/bench: the
// Python mock spends longer serialising and sending a 100,000-item page than kiv spends printing
// it, which would make the comparison measure the mock. Prints "PORT <n>" once listening.
// A client that accepts gzip gets the reply compressed once at start-up, as a service sends it,
// so the time of every run is the client's decoding and not the server's compressing.
//   page_server FILE
#include <httplib.h>
#include <zlib.h>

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
  std::string gzipped;
  {
    z_stream z{};
    // 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return 1;
    }
    gzipped.resize(deflateBound(&z, body.size()) + 32);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(gzipped.data());
    z.avail_out = static_cast<uInt>(gzipped.size());
    const int done = deflate(&z, Z_FINISH);
    gzipped.resize(z.total_out);
    deflateEnd(&z);
    if (done != Z_STREAM_END) return 1;
  }

  httplib::Server server;
  server.Get(".*", [&body, &gzipped](const httplib::Request& request, httplib::Response& reply) {
    if (request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
      reply.set_header("Content-Encoding", "gzip");
      reply.set_content(gzipped, "application/json");
      return;
    }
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
