// The mock service (tests/mock/mock.py) as a child process for the C++ tests, scripted over
// its control paths. The test binary must define KIV_PYTHON and KIV_MOCK_PY.
#ifndef KIV_TESTS_MOCK_MOCK_PROCESS_H_
#define KIV_TESTS_MOCK_MOCK_PROCESS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/context.h>
#include <kiv/http/headers.h>
#include <kiv/http/transport.h>
#include <kiv/json/base64.h>
#include <kiv/json/document.h>

namespace kiv::mock {

// One request as the mock recorded it.
struct SeenRequest {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string Header(std::string_view name) const {
    for (auto& [k, v] : headers) {
      if (base::EqualFold(k, name)) return v;
    }
    return "";
  }
  bool Has(std::string_view name) const {
    for (auto& [k, v] : headers) {
      if (base::EqualFold(k, name)) return true;
    }
    return false;
  }
};

class MockProcess {
 public:
  // One mock for a whole test binary, started on first use.
  static MockProcess& Shared() {
    static MockProcess mock;
    return mock;
  }

  MockProcess() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execl(KIV_PYTHON, KIV_PYTHON, KIV_MOCK_PY, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    // The mock's first line is "PORT <n>"; port_ stays 0 when it is anything else.
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      std::string_view text(line);
      if (text.starts_with("PORT ")) {
        auto [end, error] = std::from_chars(text.data() + 5, text.data() + text.size(), port_);
        if (error != std::errc()) port_ = 0;
      }
    }
    if (f != nullptr) (void)std::fclose(f);
  }
  ~MockProcess() {
    if (stdin_ >= 0) close(stdin_);  // the mock exits when its input closes
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  MockProcess(const MockProcess&) = delete;
  MockProcess& operator=(const MockProcess&) = delete;

  // False when the mock did not start; every test that uses it should check this first.
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // The base URL, ending in "/".
  std::string url() const { return Url("/"); }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Adds scripted replies: a JSON object or list with the fields of mock.py's Reply.
  bool Script(std::string_view replies_json) {
    return Control("POST", "/__mock/replies", replies_json).has_value();
  }
  bool Reset() { return Control("POST", "/__mock/reset", "").has_value(); }
  // The last request the mock got, as it arrived on the wire.
  std::string LastRequest() { return Control("GET", "/__mock/last_request", "").value_or(""); }
  // The requests recorded so far.
  std::optional<json::Document> Requests() {
    auto body = Control("GET", "/__mock/requests", "");
    if (!body) return std::nullopt;
    return json::Document::Parse(std::move(*body));
  }
  // The same requests decoded; empty when the mock cannot be asked.
  std::vector<SeenRequest> SeenRequests() {
    std::vector<SeenRequest> out;
    auto doc = Requests();
    if (!doc) return out;
    for (json::View r : doc->root()) {
      SeenRequest s{r.Get("method").String(),
                    r.Get("path").String(),
                    json::Base64Decode(r.Get("body_b64").String()).value_or(""),
                    {}};
      for (json::View h : r.Get("headers")) s.headers.emplace_back(h[0].String(), h[1].String());
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  std::optional<std::string> Control(const char* method, const char* path, std::string_view body) {
    http::Request r;
    r.method = method;
    r.url = Url(path);
    r.body = std::string(body);
    r.has_body = !body.empty();
    if (r.has_body) r.headers.Set("Content-Type", "application/json");
    auto resp = http::DefaultTransport().Send(base::Context::Background(), r, nullptr);
    if (!resp) {
      (void)std::fprintf(stderr, "mock control failed: %s\n", resp.error().message().c_str());
      return std::nullopt;
    }
    if (resp->status != 200) return std::nullopt;
    auto text = http::ReadAll(*resp->body);
    if (!text) return std::nullopt;
    return *text;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// A local port on which nothing listens, or -1 (which no URL accepts) when none can be found.
inline int RefusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  close(fd);
  return bound ? ntohs(addr.sin_port) : -1;
}

}  // namespace kiv::mock

#endif  // KIV_TESTS_MOCK_MOCK_PROCESS_H_
