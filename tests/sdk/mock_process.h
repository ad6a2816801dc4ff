// The local mock service run as a child process (tests/mock/mock.py), scripted over HTTP.
#ifndef KIV_TESTS_SDK_MOCK_PROCESS_H_
#define KIV_TESTS_SDK_MOCK_PROCESS_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.h"
#include "http/transport.h"
#include "json/base64.h"
#include "json/document.h"

namespace sdk::testing {

// One request as the mock recorded it.
struct SeenRequest {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Names match without regard to case and the first match wins. A missing header and one with an
  // empty value both give "", so use Has to tell them apart.
  std::string Header(std::string_view name) const {
    for (auto& [k, v] : headers) {
      if (http::EqualFold(k, name)) return v;
    }
    return "";
  }
  bool Has(std::string_view name) const {
    for (auto& [k, v] : headers) {
      if (http::EqualFold(k, name)) return true;
    }
    return false;
  }
};

// Construction starts the child and blocks until it prints a line or closes its output, so check
// ok() before using the rest. Script and Requests then talk to the child through Control, on the
// port it printed.
class MockProcess {
 public:
  MockProcess() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("python3", "python3", KIV_MOCK_PY, static_cast<char*>(nullptr));
      // Reached only when exec fails. The child's end of the pipe closes with it, so the parent's
      // fgets returns null, port_ stays 0 and ok() is false.
      _exit(127);
    }
    // The parent must drop its own copy of out[1], or fgets would never see end of file from a
    // child that dies before printing.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[64] = {0};
    if (f != nullptr && fgets(line, sizeof line, f) != nullptr)
      std::sscanf(line, "PORT %d", &port_);
    if (f != nullptr) fclose(f);
  }
  ~MockProcess() {
    if (stdin_ >= 0) close(stdin_);  // the mock exits when its input closes
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      // Reaps the child so that it does not linger as a zombie.
      waitpid(pid_, nullptr, 0);
    }
  }

  bool ok() const { return port_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // Adds scripted replies: a JSON reply or list of them.
  bool Script(const std::string& json) {
    return Control("POST", "__mock/replies", json).has_value();
  }
  // The requests recorded so far.
  std::optional<json::Document> Requests() {
    auto body = Control("GET", "__mock/requests", "");
    if (!body) return std::nullopt;
    return json::Document::Parse(std::move(*body));
  }
  // The same requests decoded; empty when the mock cannot be asked.
  std::vector<SeenRequest> SeenRequests() {
    std::vector<SeenRequest> out;
    auto doc = Requests();
    if (!doc) return out;
    for (json::View r : doc->root()) {
      // A body that fails to decode becomes an empty string; the request is still listed.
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
  std::optional<std::string> Control(const std::string& method, const std::string& path,
                                     const std::string& body) {
    http::Request r;
    r.method = method;
    // url() already ends in a slash, so path must not begin with one.
    r.url = url() + path;
    r.body = body;
    r.has_body = !body.empty();
    if (r.has_body) r.headers.Set("Content-Type", "application/json");
    auto resp = http::DefaultTransport().Send(base::Context::Background(), r, nullptr);
    // A failed send and any status but 200 look alike to callers: Script returns false and
    // Requests returns nullopt.
    if (!resp || resp->status != 200) return std::nullopt;
    auto text = http::ReadAll(*resp->body);
    if (!text) return std::nullopt;
    return *text;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace sdk::testing

#endif  // KIV_TESTS_SDK_MOCK_PROCESS_H_
