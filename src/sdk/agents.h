// The managed-agent areas: agents, environments and their work, sessions with their events
// and threads, deployments, vaults, memory stores, dreams and tunnels, and the accumulation of
// a session's event stream.
#ifndef KIV_SDK_AGENTS_H_
#define KIV_SDK_AGENTS_H_

#include <kiv/sdk/client_core.h>                 // IWYU pragma: export
#include <kiv/sdk/services/agents.h>             // IWYU pragma: export
#include <kiv/sdk/services/sessions.h>           // IWYU pragma: export
#include <kiv/sdk/sessions/event_accumulator.h>  // IWYU pragma: export

#endif  // KIV_SDK_AGENTS_H_
