/*
 * Decides whether a request may reach the viewer, by its headers, by comparing tokens, and by boot
 * codes that work once. The header and token checks keep no state; BootCodes shares its map
 * between threads under a mutex.
 */
#include "viewer/web/access.h"

#include <vector>

#include <kiv/http/random_token.h>

namespace kiv::viewer::web {

bool HostAndOriginOK(const http::ServerRequest& request, int port) {
  // A second Host or Origin could be the one a proxy or another reader of the request takes.
  std::vector<std::string_view> hosts = request.headers.Values("Host");
  std::vector<std::string_view> origins = request.headers.Values("Origin");
  if (hosts.size() != 1 || origins.size() > 1) return false;
  std::string suffix = ":" + std::to_string(port);
  if (hosts[0] != "127.0.0.1" + suffix && hosts[0] != "localhost" + suffix) return false;
  // A missing or empty Origin leaves the decision to the Host check; the value "null" matches
  // neither form below and is refused.
  if (origins.empty() || origins[0].empty()) return true;
  std::string_view origin = origins[0];
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

bool SameOrigin(const http::ServerRequest& request) {
  return request.headers.Get("Sec-Fetch-Site") == "same-origin";
}

std::string_view BearerToken(const http::ServerRequest& request) {
  std::string_view value = request.headers.Get("Authorization");
  // A value without this exact prefix is returned whole.
  if (value.starts_with("Bearer ")) value.remove_prefix(7);
  return value;
}

bool TokenOK(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i) {
    // Gathers the differing bits of all bytes without stopping at the first mismatch, so the time
    // taken does not show where the texts differ.
    diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return diff == 0;
}

base::Result<std::string> BootCodes::Make() {
  base::Result<std::string> code = http::RandomURLSafeString(32);
  if (!code) return code;
  auto now = now_();
  std::lock_guard lock(mu_);
  std::erase_if(codes_, [&](const auto& entry) { return entry.second < now; });
  codes_[*code] = now + kLifetime;
  return code;
}

bool BootCodes::Redeem(const std::string& code) {
  if (code.empty()) return false;
  auto now = now_();
  std::lock_guard lock(mu_);
  auto it = codes_.find(code);
  if (it == codes_.end()) return false;
  bool valid = now < it->second;
  // Lookup and removal share one lock, so two requests with the same code cannot both succeed.
  codes_.erase(it);
  return valid;
}

}  // namespace kiv::viewer::web
