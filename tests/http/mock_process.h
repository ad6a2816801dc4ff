// The mock service (tests/mock/mock.py) as a child process, scripted over its control paths.
#ifndef KIV_TESTS_HTTP_MOCK_PROCESS_H_
#define KIV_TESTS_HTTP_MOCK_PROCESS_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/context.h"
#include "http/transport.h"

namespace http::testing {

class MockProcess {
 public:
  // One mock for the whole test binary, started on first use.
  static MockProcess& Shared() {
    static MockProcess mock;
    return mock;
  }

  int port() const { return port_; }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Adds replies: a JSON object or list with the fields of mock.py's Reply.
  void Script(std::string_view replies_json) { Control("POST", "/__mock/replies", replies_json); }
  void Reset() { Control("POST", "/__mock/reset", ""); }
  // The last request the mock got, as it arrived on the wire.
  std::string LastRequest() { return Control("GET", "/__mock/last_request", ""); }

  ~MockProcess() {
    if (stdin_fd_ >= 0) close(stdin_fd_);  // the mock exits when its input ends
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

 private:
  MockProcess() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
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
    stdin_fd_ = in[1];
    FILE* f = fdopen(out[0], "r");
    if (f == nullptr || std::fscanf(f, "PORT %d", &port_) != 1) {
      std::fprintf(stderr, "mock service did not start\n");
      std::abort();
    }
    std::fclose(f);
  }

  std::string Control(const char* method, const char* path, std::string_view body) {
    Request request;
    request.method = method;
    request.url = Url(path);
    request.body = std::string(body);
    request.has_body = !body.empty();
    if (request.has_body) request.headers.Set("Content-Type", "application/json");
    auto response = DefaultTransport().Send(base::Context::Background(), request, nullptr);
    if (!response) {
      std::fprintf(stderr, "mock control failed: %s\n", response.error().message().c_str());
      std::abort();
    }
    auto text = ReadAll(*response->body);
    return text ? *text : std::string();
  }

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

// A local port on which nothing listens.
inline int RefusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace http::testing

#endif  // KIV_TESTS_HTTP_MOCK_PROCESS_H_
