/*
 * Prints the error that ended a command and picks the exit status. RecordErrorOutputFlags copies
 * the output choices out of the run beforehand, so that ReportError can work without the run
 * itself. API errors get a one-line summary followed by the response body in the chosen format;
 * other errors get plain text.
 */
#include "cli/root/report.h"

#include <kiv/base/quote.h>
#include <kiv/http/status_text.h>
#include <kiv/http/url.h>
#include <kiv/json/path.h>
#include <kiv/json/scanner.h>
#include <kiv/sdk/api_error.h>

#include "cli/output/show_json.h"

namespace kiv::cli::root {
namespace {

// A missing path reads as empty text, so a summary can be built from a body of any shape.
std::string TextAt(json::View root, std::string_view path) {
  json::PathResult result = json::Get(root, path);
  return result.exists() ? result.String() : "";
}

}  // namespace

base::Status RecordErrorOutputFlags(CommandRun& run) {
  // Without a place to record them, the flags are skipped and the call still succeeds.
  if (run.io().error_flags == nullptr) return {};
  ErrorOutputFlags& flags = *run.io().error_flags;
  flags.format_set = run.IsSet("format-error");
  flags.format = run.String("format-error");
  if (flags.format.empty()) flags.format = "auto";
  flags.transform = run.String("transform-error");
  flags.raw_output = run.Bool("raw-output");
  flags.explorer = run.root().explorer;
  return {};
}

std::string RedactURL(std::string_view url) {
  base::Result<http::Url> parsed = http::Url::Parse(url);
  // A URL without a password is returned exactly as it came, not as the parser would write it.
  if (!parsed || !parsed->user || !parsed->user->password_set) return std::string(url);
  parsed->user->password = "xxxxx";
  return parsed->String();
}

std::string ApiErrorSummary(const base::Error& error) {
  const sdk::ApiError* api = error.As<sdk::ApiError>();
  if (api == nullptr) return "";
  std::string summary;
  // Below 400 the status says nothing about the failure, so the body does: type busy_error with
  // message "Try later" gives "busy_error: Try later". From 400 up, the summary is the status, as
  // in "404 Not Found".
  if (api->status_code >= 400) {
    summary =
        std::to_string(api->status_code) + " " + std::string(http::StatusText(api->status_code));
  } else {
    json::Document doc = json::Document::Parse(std::string(api->RawJSON()));
    summary = TextAt(doc.root(), "error.type") + ": " + TextAt(doc.root(), "error.message");
  }
  std::string method = api->request ? api->request->method : "";
  std::string url = api->request ? RedactURL(api->request->url) : "";
  return method + " " + base::Quote(url) + ": " + summary;
}

int ReportError(const base::Error& error, std::string_view usage, const ErrorOutputFlags& flags,
                output::Writer& err) {
  // Checked first because such an error carries its own status and is not printed here.
  if (const auto* exit = error.As<ExitStatusError>()) return exit->status;
  if (const sdk::ApiError* api = error.As<sdk::ApiError>()) {
    output::SafeWriter safe(err);
    (void)safe.Write(ApiErrorSummary(error) + "\n");
    output::Value body = output::Value::Parse(std::string(api->RawJSON()));
    output::ShowJSONOpts opts;
    opts.explicit_format = flags.format_set;
    opts.format = flags.format;
    opts.raw_output = flags.raw_output;
    opts.explorer = flags.explorer;
    // The body goes to the error writer, which keeps it out of the command's regular output.
    opts.stdout_writer = &err;
    opts.title = "Error";
    // The transform is used only if it selects something in this body; otherwise the whole body is
    // shown rather than nothing.
    if (!flags.transform.empty() && output::ApplyTransform(body.view(), flags.transform).Exists()) {
      opts.transform = flags.transform;
    }
    if (auto s = output::ShowJSON(body.view(), opts); !s) {
      // A body that is not JSON the format can print (nested too deep, say): why, then the
      // error as it stands.
      if (s.error().As<json::SyntaxError>() != nullptr)
        (void)safe.Write(s.error().message() + "\n");
      (void)safe.Write(error.message() + "\n");
    }
    return 1;
  }
  output::SafeWriter safe(err);
  // Usage text, when given, is printed in place of the error's message, not in addition to it.
  if (!usage.empty()) {
    (void)safe.Write(usage);
  } else {
    (void)safe.Write(error.message() + "\n");
  }
  return 1;
}

}  // namespace kiv::cli::root
