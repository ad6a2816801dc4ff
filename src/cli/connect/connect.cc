#include "cli/connect/connect.h"

#include <unistd.h>

#include <any>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/signal_watch.h>

#include "cli/auth/login_flow.h"
#include "cli/auth/resolve.h"
#include "cli/clientopts/client_options.h"
#include "cli/clientopts/profiles.h"
#include "cli/connect/live_session.h"
#include "cli/handlers/flag_options.h"
#include "term/background.h"
#include "term/program.h"
#include "term/terminal.h"
#include "viewer/timeline/console_link.h"
#include "viewer/timeline/viewer_model.h"
#include "viewer/web/serve.h"

namespace kiv::cli::connect {
namespace {

// The live connection; a test program swaps in a fake one.
SessionOpener g_opener = &OpenLiveSession;
WebSessionOpener g_web_opener = &OpenLiveThreads;

// Closes an opened session whichever way the command returns.
class CloseOnExit {
 public:
  explicit CloseOnExit(std::function<void()> close) : close_(std::move(close)) {}
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;
  ~CloseOnExit() {
    if (close_) close_();
  }

 private:
  std::function<void()> close_;
};

// The first positional word names the session unless --session-id did; nothing may be left.
base::Status BindSessionID(CommandRun& run) {
  const std::vector<std::string>& args = run.args();
  size_t used = 0;
  requestflag::Flag* flag = run.Lookup("session-id");
  if (flag != nullptr && !flag->IsSet() && !args.empty()) {
    KIV_RETURN_IF_ERROR(flag->Set(args[0]));
    used = 1;
  }
  if (used == args.size()) return {};
  std::string list = "[";
  for (size_t i = used; i < args.size(); ++i) {
    if (i > used) list += ' ';
    list += args[i];
  }
  return base::Fail("Unexpected extra arguments: " + list + "]");
}

// The web console's address and the workspace the run sends, for the session's console link.
struct ConsoleFacts {
  std::string base;
  std::string run_workspace;
};

ConsoleFacts ReadConsoleFacts(CommandRun& run) {
  base::Result<clientopts::BaseURLVariable> variable = auth::ProfileBaseURLVariable(run);
  clientopts::UsableProfile profile =
      clientopts::LoadProfileIfUsable(run, variable ? *variable : clientopts::BaseURLVariable{});
  ConsoleFacts facts;
  facts.base = auth::ResolveConsoleURL("", profile.config);
  facts.run_workspace = base::Trim(run.String("workspace-id"), " \t\r\n");
  if (facts.run_workspace.empty() && profile.config) {
    facts.run_workspace = profile.config->workspace_id;
  }
  return facts;
}

base::Status ConnectTerminal(CommandRun& run, const SessionTarget& target,
                             const ConsoleFacts& console) {
  KIV_ASSIGN_OR_RETURN(OpenedSession opened, g_opener(run.context(), target));
  CloseOnExit close(std::move(opened.close));

  std::string link;
  if (!target.bedrock) {
    link = viewer::timeline::ConsoleLink(console.base, opened.workspace_id, console.run_workspace,
                                         target.session_id);
  }
  term::DetectBackground();
  viewer::timeline::ViewerModel model(run.context(), opened.session,
                                      {.verbose = run.Bool("verbose"), .console_link = link});
  term::ProgramOptions options;
  options.alt_screen = true;
  options.wheel = [](bool up) { return term::Msg(std::any(viewer::timeline::WheelMsg{up})); };
  options.bracketed_paste = true;
  options.stop = run.context();
  options.tick_interval = viewer::timeline::kSpinnerInterval;
  options.tick = [] { return term::Msg(std::any(viewer::timeline::SpinnerTick{})); };
  KIV_RETURN_IF_ERROR(term::RunProgram(model, options));
  // A connection that failed for good is reported now that the screen is restored.
  if (model.ExitError()) return std::unexpected(*model.ExitError());
  return {};
}

base::Status ConnectWeb(CommandRun& run, const SessionTarget& target, const ConsoleFacts& console) {
  // The page serves until Ctrl-C or a stop signal, which shut it down in order: the browser's
  // redirect file is removed and the session's connections are closed.
  base::CancelOnSignal stop(run.context());
  const base::Context& ctx = stop.context();
  KIV_ASSIGN_OR_RETURN(OpenedWebSession opened, g_web_opener(ctx, target));
  CloseOnExit close(std::move(opened.close));

  viewer::web::ServeOptions options;
  if (!target.bedrock) {
    options.console_url = viewer::timeline::ConsoleLink(console.base, opened.workspace_id,
                                                        console.run_workspace, target.session_id);
  }
  if (!run.Bool("no-browser")) options.opener = auth::Browser(run.env());
  options.temp_dir = run.env().Value("TMPDIR");
  options.log = [&run](std::string_view line) { run.io().err(std::string(line) + "\n"); };
  return viewer::web::Serve(ctx, opened.session, std::move(options));
}

}  // namespace

void SetSessionOpener(SessionOpener opener) { g_opener = opener; }
void SetWebSessionOpener(WebSessionOpener opener) { g_web_opener = opener; }

base::Status HandleSessionsConnect(CommandRun& run) {
  KIV_RETURN_IF_ERROR(BindSessionID(run));
  std::string session_id = run.String("session-id");
  if (session_id.empty()) {
    return base::Fail("missing session id\nUsage: " + run.FullName() + " <session-id>");
  }
  std::vector<const CommandSpec*> lineage = run.Lineage();
  const CommandSpec& group = *lineage[lineage.size() - 2];
  std::string scripting = std::string(run.root().name) + " " + std::string(group.name) + ":events";
  bool web = run.Bool("web");
  if (!web && !(term::IsTerminal(STDOUT_FILENO) && term::IsTerminal(STDIN_FILENO))) {
    return base::Fail("connect needs an interactive terminal (or --web); for scripts use `" +
                      scripting + " stream` and `" + scripting + " send`");
  }
  if (!web && run.Bool("debug")) {
    return base::Fail("--debug would write over the full-screen view; use --web, or `" + scripting +
                      " stream --debug` to inspect traffic");
  }
  // The client options first: a credential piped in takes standard input before the flag
  // options could read it as request data.
  KIV_ASSIGN_OR_RETURN(sdk::RequestOptions client_options, clientopts::ClientOptions(run));
  KIV_ASSIGN_OR_RETURN(sdk::RequestOptions flag_options,
                       handlers::FlagOptions(run, handlers::BodyKind::kNone));

  SessionTarget target;
  target.session_id = std::move(session_id);
  target.bedrock = group.name == "beta:bedrock:sessions";
  // Unlike a resource command's, the flag options apply to every request the viewer makes.
  target.client_options = std::move(client_options);
  target.client_options.insert(target.client_options.end(), flag_options.begin(),
                               flag_options.end());
  target.environment = run.env();
  ConsoleFacts console = ReadConsoleFacts(run);
  if (web) return ConnectWeb(run, target, console);
  return ConnectTerminal(run, target, console);
}

}  // namespace kiv::cli::connect
