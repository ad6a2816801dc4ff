// The session runner the worker uses: the agent tools' session tool runner, fed with the
// item's client, credentials, tools and limits, logging through the worker's logger.
#ifndef KIV_WORKER_SESSION_TOOLS_H_
#define KIV_WORKER_SESSION_TOOLS_H_

#include <kiv/worker/worker.h>

namespace kiv::worker {

SessionRunner SessionToolsRunner();

}  // namespace kiv::worker

#endif  // KIV_WORKER_SESSION_TOOLS_H_
