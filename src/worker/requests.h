// Request helpers that the poller, the lease and the worker share: the options of every
// environment request, stopping an item, pacing (jitter, waits, back-off), the classification of
// permanent failures, the default worker identity and the sessions token of a work secret.
#ifndef KIV_WORKER_REQUESTS_H_
#define KIV_WORKER_REQUESTS_H_

#include <chrono>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/owned.h>
#include <kiv/sdk/request_option.h>
#include <kiv/worker/log.h>

// Declared only: most files that take these helpers never hold a work item or a client, and
// the record's header brings every paged record.
namespace kiv::api {
class BetaSelfHostedWork;
}  // namespace kiv::api
namespace kiv::sdk {
struct Client;
}  // namespace kiv::sdk

namespace kiv::worker {

using Duration = std::chrono::nanoseconds;
using WorkItem = sdk::Owned<api::BetaSelfHostedWork>;

// `options`, then a call boundary, the removal of "X-Api-Key", the bearer credential and the
// helper name: the credential replaces whatever the client carries, and no API key is sent.
sdk::RequestOptions HelperReqOpts(const sdk::RequestOptions& options, const std::string& credential,
                                  std::string_view helper);

// Stops the item on the service, detached from `ctx`'s cancellation and bounded to 60 s; a 409
// counts as success. A failure is logged ("stop failed") and returned.
base::Status StopItem(const base::Context& ctx, const sdk::Client& client, const WorkItem& item,
                      bool force, const sdk::RequestOptions& options, const Logger& log);

// `low` plus a uniform draw in [0, high - low); `low` when low >= high.
Duration Jitter(Duration low, Duration high);
// Waits `d` or until `ctx` ends; true when `ctx` is still live afterwards.
bool Sleep(const base::Context& ctx, Duration d);
// min(1 s << min(attempt, 30), cap).
Duration Backoff(int attempt, Duration cap);
// An API error with this status, anywhere in the chain.
bool IsStatus(const base::Error& error, int status);
// An API error of status 400-499 other than 408, 409 and 429.
bool IsFatal4xx(const base::Error& error);
// A failure that trying again will not change: IsFatal4xx, or a transport that cannot be set
// up in this process.
using sdk::IsPermanentFailure;

// "<host>-<16 hex digits>", or the runner prefix and the digits when the host name is unknown.
std::string DefaultWorkerID(const Logger& log);

// The "sessions_token" of a secret that is URL-safe Base64 (padding optional) of a JSON object;
// empty when there is none.
std::string SessionsTokenFromSecret(std::string_view secret);

}  // namespace kiv::worker

#endif  // KIV_WORKER_REQUESTS_H_
