// The `connect` command of `beta:sessions` and `beta:bedrock:sessions`: follows one session
// live in a full-screen terminal view (or, with --web, a page served on loopback) and lets the
// user send messages, interrupt the agent and answer tool approvals.
//
// The command reaches the live connection through a plug, so that a test program can replace
// the connection with a fake of its own.
#ifndef KIV_CLI_CONNECT_CONNECT_H_
#define KIV_CLI_CONNECT_CONNECT_H_

#include <functional>
#include <memory>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/sdk/request_option.h>

#include "cli/parser/parser.h"
#include "cli/table/command_table.h"

// Held only by pointer here; the command's table needs neither view.
namespace kiv::viewer::timeline {
class Session;
}  // namespace kiv::viewer::timeline
namespace kiv::viewer::web {
class Session;
}  // namespace kiv::viewer::web

namespace kiv::cli::connect {

// The record that both session groups list as their last child.
extern const CommandSpec kConnectCommand;

// Which session to open, and how to reach it.
struct SessionTarget {
  std::string session_id;
  bool bedrock = false;  // hosted on Amazon Bedrock: the Bedrock session services
  // The client's options: the run's credential and base URL, then the command's flag options
  // (the beta header, the debug request logger, the guard against web pages).
  sdk::RequestOptions client_options;
  // The run's environment, which the client is built over.
  base::Environment environment;
};

// A session opened for the terminal view.
struct OpenedSession {
  std::shared_ptr<viewer::timeline::Session> session;
  // The workspace that the session reply named; empty when it named none.
  std::string workspace_id;
  // Stops the connection's work and waits for it. The command calls it once on every way out,
  // after the view has returned; tasks of the view still holding `session` then find its update
  // queue closed.
  std::function<void()> close;
};

// Reads the session and starts following it; a session that cannot be read fails with the
// service's error as it came.
using SessionOpener = base::Result<OpenedSession> (*)(const base::Context& ctx,
                                                      const SessionTarget& target);

// A session opened for the web view: followed with its child threads.
struct OpenedWebSession {
  std::shared_ptr<viewer::web::Session> session;
  std::string workspace_id;
  std::function<void()> close;  // as OpenedSession's
};
using WebSessionOpener = base::Result<OpenedWebSession> (*)(const base::Context& ctx,
                                                            const SessionTarget& target);

// Replace the live connection, for tests; call before the command runs.
void SetSessionOpener(SessionOpener opener);
void SetWebSessionOpener(WebSessionOpener opener);

// The command's action.
base::Status HandleSessionsConnect(CommandRun& run);

}  // namespace kiv::cli::connect

#endif  // KIV_CLI_CONNECT_CONNECT_H_
