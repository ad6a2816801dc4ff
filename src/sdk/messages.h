// Messages: create, stream and count (standard and beta), batches, the accumulation of a
// streamed reply, message threads, the beta tool runner and structured output (into a record
// of the API or of the caller, or by a schema of one's own).
#ifndef KIV_SDK_MESSAGES_H_
#define KIV_SDK_MESSAGES_H_

#include <kiv/sdk/client_core.h>                 // IWYU pragma: export
#include <kiv/sdk/messages/accumulator.h>        // IWYU pragma: export
#include <kiv/sdk/messages/beta_thread.h>        // IWYU pragma: export
#include <kiv/sdk/messages/schema.h>             // IWYU pragma: export
#include <kiv/sdk/messages/structured_output.h>  // IWYU pragma: export
#include <kiv/sdk/messages/thread.h>             // IWYU pragma: export
#include <kiv/sdk/messages/tool_runner.h>        // IWYU pragma: export
#include <kiv/sdk/services/messages.h>           // IWYU pragma: export

#endif  // KIV_SDK_MESSAGES_H_
