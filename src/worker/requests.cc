/*
 * Builds request options, stops items and works out the pauses and the identity used by the worker
 * code. Apart from Jitter's generator, kept per thread, the functions hold no state between calls.
 * Trouble shows in what they return, such as a failed status or an empty string, and some of it is
 * also logged.
 */
#include "kiv/worker/requests.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <kiv/json/base64.h>
#include <kiv/json/document.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/client_core.h>
#include <kiv/sdk/helper_header.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/services/sessions.h>

namespace kiv::worker {

sdk::RequestOptions HelperReqOpts(const sdk::RequestOptions& options, const std::string& credential,
                                  std::string_view helper) {
  // The order matters: the caller's options come first, so the credential added after them
  // replaces one they carry.
  sdk::RequestOptions out = options;
  out.push_back(sdk::CallBoundary());
  out.push_back(sdk::option::WithHeaderDel("X-Api-Key"));
  out.push_back(sdk::option::WithAuthToken(credential));
  out.push_back(sdk::helperheader::With(helper));
  return out;
}

base::Status StopItem(const base::Context& ctx, const sdk::Client& client, const WorkItem& item,
                      bool force, const sdk::RequestOptions& options, const Logger& log) {
  // Detached first, so an item can still be stopped once the caller's context is cancelled; the
  // timeout then bounds the whole call.
  auto bounded = ctx.WithoutCancel().WithTimeout(std::chrono::seconds(60));
  base::CancelOnExit release(bounded.cancel);
  api::BetaEnvironmentWorkStopParams params;
  params.force = force;
  sdk::RequestOptions opts = options;
  // Five retries allow six tries of up to 10 s each, and the waits between them also count against
  // the 60 s.
  opts.push_back(sdk::option::WithMaxRetries(5));
  opts.push_back(sdk::option::WithRequestTimeout(std::chrono::seconds(10)));
  auto stopped = client.beta().environments().work.Stop(
      bounded.context, item->EnvironmentID().value, item->ID().value, params, opts);
  if (stopped || IsStatus(stopped.error(), 409)) return {};
  log.Error("stop failed", {{"error", stopped.error().message()}});
  return base::Fail(stopped.error());
}

Duration Jitter(Duration low, Duration high) {
  if (low >= high) return low;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // The distribution includes both ends, hence the -1: between 1 s and 3 s the draw ends one
  // nanosecond short of 3 s. The early return above keeps the upper end from falling below 0.
  std::uniform_int_distribution<int64_t> draw(0, (high - low).count() - 1);
  return low + Duration(draw(rng));
}

bool Sleep(const base::Context& ctx, Duration d) {
  if (d > Duration::zero()) ctx.WaitFor(d);
  return !ctx.Done();
}

Duration Backoff(int attempt, Duration cap) {
  // The clamp keeps the shift within 0 to 30, and 2^30 s still fits in 64-bit nanoseconds. With a
  // cap of 60 s, attempt 1 gives 2 s, attempt 5 gives 32 s and attempt 6 is cut from 64 s to 60 s.
  int shift = std::min(std::max(attempt, 0), 30);
  Duration d = std::chrono::seconds(int64_t{1} << shift);
  return std::min(d, cap);
}

bool IsStatus(const base::Error& error, int status) {
  const auto* api = error.As<sdk::ApiError>();
  return api != nullptr && api->status_code == status;
}

bool IsFatal4xx(const base::Error& error) {
  const auto* api = error.As<sdk::ApiError>();
  if (api == nullptr) return false;
  int s = api->status_code;
  return s >= 400 && s <= 499 && s != 408 && s != 409 && s != 429;
}

std::string DefaultWorkerID(const Logger& log) {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    log.Debug("getrandom failed while generating the worker id suffix",
              {{"error", std::string(strerror(errno))}});
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (unsigned char b : bytes) {
    suffix += kHex[b >> 4];
    suffix += kHex[b & 15];
  }
  constexpr std::string_view kRunnerPrefix = "quorvelid-sdk-cpp-runner-";
  char host[256] = {};
  // One byte less than the zeroed buffer, so a zero ends the name even when it is cut short.
  if (gethostname(host, sizeof host - 1) != 0) {
    log.Debug("gethostname failed; using a random-only worker id",
              {{"error", std::string(strerror(errno))}});
    return std::string(kRunnerPrefix) + suffix;
  }
  if (host[0] == '\0') return std::string(kRunnerPrefix) + suffix;
  return std::string(host) + "-" + suffix;
}

std::string SessionsTokenFromSecret(std::string_view secret) {
  if (secret.empty()) return "";
  std::string text(secret);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+' || c == '/') return "";  // not the URL-safe alphabet
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // No number of whole bytes encodes to a remainder of 1. Otherwise the padding is put back: 10
  // characters get two '=' and 11 get one.
  if (text.size() % 4 == 1) return "";
  while (text.size() % 4 != 0) text += '=';
  std::optional<std::string> bytes = json::Base64Decode(text);
  if (!bytes) return "";
  json::Document doc = json::Document::Parse(std::move(*bytes));
  json::View root = doc.root();
  if (!root.IsObject()) return "";
  json::View token = root.Get("sessions_token");
  if (!token.IsString()) return "";
  return token.String();
}

}  // namespace kiv::worker
