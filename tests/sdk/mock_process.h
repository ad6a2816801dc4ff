// The local mock service run as a child process (tests/mock/mock.py), scripted over HTTP.
#ifndef KIV_TESTS_SDK_MOCK_PROCESS_H_
#define KIV_TESTS_SDK_MOCK_PROCESS_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "http/transport.h"
#include "json/document.h"

namespace sdk::testing {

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
      _exit(127);
    }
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

 private:
  std::optional<std::string> Control(const std::string& method, const std::string& path,
                                     const std::string& body) {
    http::Request r;
    r.method = method;
    r.url = url() + path;
    r.body = body;
    r.has_body = !body.empty();
    if (r.has_body) r.headers.Set("Content-Type", "application/json");
    auto resp = http::DefaultTransport().Send(base::Context::Background(), r, nullptr);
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
