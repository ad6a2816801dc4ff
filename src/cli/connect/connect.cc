#include "cli/connect/connect.h"

#include <unistd.h>

#include <any>
#include <string_view>
#include <utility>
#include <vector>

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

namespace cli::connect {
namespace {

base::Status NoWebViewer(const base::Context&, const WebRun&) {
  return base::Fail("the web session viewer is not part of this build");
}

// The plugs: the live connection and the web view. A test program swaps in a fake connection.
SessionOpener g_opener = &OpenLiveSession;
WebViewer g_web_viewer = &NoWebViewer;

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

std::string Trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n";
  size_t b = s.find_first_not_of(kBlank);
  if (b == s.npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(kBlank) - b + 1));
}

// The first positional word names the session unless --session-id did; nothing may be left.
base::Status BindSessionID(CommandRun& run) {
  const std::vector<std::string>& args = run.args();
  size_t used = 0;
  requestflag::Flag* flag = run.Lookup("session-id");
  if (flag != nullptr && !flag->IsSet() && !args.empty()) {
    if (auto s = flag->Set(args[0]); !s) return s;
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
      clientopts::LoadProfileIfUsable(&run, variable ? *variable : clientopts::BaseURLVariable{});
  ConsoleFacts facts;
  facts.base = auth::ResolveConsoleURL("", profile.config);
  facts.run_workspace = Trim(run.String("workspace-id"));
  if (facts.run_workspace.empty() && profile.config) {
    facts.run_workspace = profile.config->workspace_id;
  }
  return facts;
}

base::Status ConnectTerminal(CommandRun& run, const SessionTarget& target,
                             const ConsoleFacts& console) {
  base::Result<OpenedSession> opened = g_opener(run.context(), target);
  if (!opened) return std::unexpected(opened.error());
  CloseOnExit close(std::move(opened->close));

  std::string link;
  if (!target.bedrock) {
    link = viewer::timeline::ConsoleLink(console.base, opened->workspace_id, console.run_workspace,
                                         target.session_id);
  }
  term::DetectBackground();
  viewer::timeline::ViewerModel model(run.context(), opened->session,
                                      {.verbose = run.Bool("verbose"), .console_link = link});
  term::ProgramOptions options;
  options.alt_screen = true;
  options.wheel = [](bool up) { return term::Msg(std::any(viewer::timeline::WheelMsg{up})); };
  options.stop = run.context();
  options.tick_interval = viewer::timeline::kSpinnerInterval;
  options.tick = [] { return term::Msg(std::any(viewer::timeline::SpinnerTick{})); };
  if (auto s = term::RunProgram(model, options); !s) return s;
  // A connection that failed for good is reported now that the screen is restored.
  if (model.ExitError()) return std::unexpected(*model.ExitError());
  return {};
}

base::Status ConnectWeb(CommandRun& run, SessionTarget target, ConsoleFacts console) {
  WebRun web;
  web.target = std::move(target);
  if (!web.target.bedrock) web.console_base = std::move(console.base);
  web.run_workspace = std::move(console.run_workspace);
  if (!run.Bool("no-browser")) web.open_browser = auth::Browser();
  web.log = [&run](const std::string& line) { run.io().err(line + "\n"); };
  return g_web_viewer(run.context(), web);
}

}  // namespace

void SetSessionOpener(SessionOpener opener) { g_opener = opener; }
void SetWebViewer(WebViewer viewer) { g_web_viewer = viewer; }

base::Status HandleSessionsConnect(CommandRun& run) {
  if (auto s = BindSessionID(run); !s) return s;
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
  base::Result<sdk::RequestOptions> flag_options =
      handlers::FlagOptions(run, handlers::BodyKind::kNone);
  if (!flag_options) return std::unexpected(flag_options.error());
  base::Result<sdk::RequestOptions> client_options = clientopts::ClientOptions(run);
  if (!client_options) return std::unexpected(client_options.error());

  SessionTarget target;
  target.session_id = std::move(session_id);
  target.bedrock = group.name == "beta:bedrock:sessions";
  // Unlike a resource command's, the flag options apply to every request the viewer makes.
  target.client_options = std::move(*client_options);
  target.client_options.insert(target.client_options.end(), flag_options->begin(),
                               flag_options->end());
  ConsoleFacts console = ReadConsoleFacts(run);
  if (web) return ConnectWeb(run, std::move(target), std::move(console));
  return ConnectTerminal(run, target, console);
}

}  // namespace cli::connect
