// The live connection behind the viewers: a session read, then followed through its event
// stream and catch-up listings, seen through the terminal view's Session interface, or with
// its child threads through the web view's.
#ifndef KIV_CLI_CONNECT_LIVE_SESSION_H_
#define KIV_CLI_CONNECT_LIVE_SESSION_H_

#include <kiv/base/context.h>
#include <kiv/base/error.h>

#include "cli/connect/connect.h"

namespace kiv::cli::connect {

// Opens `target` with a client made of its options; fails with the session read's error.
base::Result<OpenedSession> OpenLiveSession(const base::Context& ctx, const SessionTarget& target);
// The same, followed with the session's child threads, for the web view.
base::Result<OpenedWebSession> OpenLiveThreads(const base::Context& ctx,
                                               const SessionTarget& target);

}  // namespace kiv::cli::connect

#endif  // KIV_CLI_CONNECT_LIVE_SESSION_H_
