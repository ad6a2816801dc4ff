/*
 * Builds the request options for one command from its flags and from piped standard input.
 * FlagOptions gathers the flags' contents, merges a piped YAML or JSON document through
 * MergePiped, checks required flags, replaces file references with file contents, and then adds
 * query, header and body options. The order matters: piped data can supply a required flag, and
 * standard input has a single reader, be it a credential, the piped document or a file reference.
 * RejectWebPage goes in as middleware and turns an HTML page into an error.
 */
#include "cli/handlers/flag_options.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include <kiv/base/quote.h>
#include <kiv/sdk/options.h>

#include "cli/clientopts/stdin_credential.h"
#include "cli/output/media_type.h"
#include "cli/reqenc/bounded_read.h"
#include "cli/reqenc/debug_logger.h"
#include "cli/reqenc/file_refs.h"
#include "cli/reqenc/form.h"
#include "cli/reqenc/query.h"
#include "cli/reqenc/stdin_holder.h"
#include "cli/requestflag/request_contents.h"
#include "cli/requestflag/yaml_value.h"
#include "yaml/parser.h"

namespace kiv::cli::handlers {
namespace {

using json::List;
using json::Object;
using json::Value;

// Moves piped members named by a flag's data aliases to the flag's own key.
void ApplyDataAliases(const requestflag::FlagSet& flags, Object& object) {
  for (const auto& flag : flags.flags()) {
    std::string_view path = flag->decl().body_path;
    if (path.empty()) continue;
    for (std::string_view alias : flag->decl().data_aliases) {
      if (alias.empty() || alias == path) continue;
      // The lookup covers top-level members. With alias a for path b, {"a": 1} becomes {"b": 1}; a
      // b already there is overwritten.
      auto it = object.find(std::string(alias));
      if (it == object.end()) continue;
      // Taken out before the erase, which destroys the member that the iterator points to.
      Value value = std::move(it->second);
      object.erase(it);
      object[std::string(path)] = std::move(value);
    }
  }
}

// Piped data is held whole, so an endless pipe must end in an error, not in exhausted memory.
base::Result<std::string> ReadStdin() {
  return reqenc::ReadFdUpTo(STDIN_FILENO, "/dev/stdin", "piped data", reqenc::kMaxEmbeddedBytes,
                            "the piped data");
}

std::string QuotedNames(const std::vector<const requestflag::Flag*>& missing) {
  std::string joined;
  for (const requestflag::Flag* flag : missing) {
    joined += (joined.empty() ? "" : ", ") + std::string(flag->name());
  }
  return base::Quote(joined);
}

// The piped document for the error text "%v": scalars as themselves, others in flow form.
std::string GoValueText(const Value& v) {
  std::string flow = requestflag::ToYamlFlow(v);
  if (!flow.empty() && flow.back() == '\n') flow.pop_back();
  return flow;
}

}  // namespace

bool IsInputPiped() {
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) != 0) return false;
  // A redirected file counts once it holds a byte. Terminals and other devices fall through to
  // false, so a command typed by hand does not wait for input.
  if (S_ISREG(st.st_mode)) return st.st_size > 0;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    // Waits up to 10 ms for a writer. A pipe closed without data also wakes poll; ReadStdin then
    // returns an empty string and FlagOptions goes on as if nothing was piped.
    return ::poll(&p, 1, 10) > 0;
  }
  return false;
}

sdk::Middleware RejectWebPage() {
  return [](sdk::OutgoingRequest& request,
            const sdk::MiddlewareNext& next) -> base::Result<http::Response> {
    base::Result<http::Response> reply = next(request);
    // Replies of status 400 and up pass through with their body, and so do replies to requests
    // whose Accept header is not exactly application/json.
    if (!reply || reply->status >= 400 ||
        request.http.headers.Get("Accept") != "application/json") {
      return reply;
    }
    std::string content_type(reply->headers.Get("Content-Type"));
    base::Result<output::MediaType> media = output::ParseMediaType(content_type);
    if (!media || media->type != "text/html") return reply;
    // The reply is dropped here, so its body is closed first.
    if (reply->body) reply->body->Close();
    return base::Fail("The server answered with " + content_type +
                      ", not JSON. Check your proxy or base URL.");
  };
}

base::Result<Value> MergePiped(CommandRun& run, handlers::BodyKind kind, std::string_view piped,
                               Value body) {
  base::Result<Value> document = requestflag::DecodeYaml(piped, requestflag::YamlTarget::kAny,
                                                         requestflag::YamlSource::kDocument);
  // Unreadable is tested first, because it gets a message of its own rather than the parse error
  // below.
  if (!document && document.error().Is<yaml::Unreadable>()) {
    return base::Fail(yaml::CouldNotRead("the piped data", piped.size(), document.error()));
  }
  if (!document) {
    return base::Fail(base::Error::WithCause(
        "Failed to parse piped data as YAML/JSON:\n" + document.error().message(),
        document.error()));
  }
  requestflag::FlagSet& flags = run.flags();
  if (document->IsObject()) {
    Object& object = document->AsObject();
    ApplyDataAliases(flags, object);
    // Piped members may belong to flags that go in the query or headers, so they are handed to the
    // flags and the contents are extracted again.
    KIV_RETURN_IF_ERROR(requestflag::ApplyStdinDataToFlags(flags, object));
    requestflag::RequestContents again = requestflag::ExtractRequestContents(flags);
    // Without a request body, piped members count only through the flags they matched.
    if (kind == handlers::BodyKind::kNone) return again.body;
    if (!again.body.IsObject()) return again.body;
    // The flags' body wins, one top-level key at a time: piped {"a": 1, "b": 2} and a flag body
    // {"b": 3} give {"a": 1, "b": 3}. A nested object from the flags replaces the piped one whole.
    for (auto& [key, value] : again.body.AsObject()) object[key] = std::move(value);
    return std::move(*document);
  }
  if (kind == handlers::BodyKind::kNone) return body;
  // A list or scalar has no keys to merge into, so it becomes the body only when the flags gave
  // none.
  if (body.IsObject() && !body.AsObject().empty()) {
    return base::Fail("Cannot merge flags with a body that is not a map: " +
                      GoValueText(*document));
  }
  return std::move(*document);
}

// One option per value: the first of a key sets it, each further one adds to it.
void AppendValues(const http::Values& values, bool header, sdk::RequestOptions& options) {
  for (const auto& [key, list] : values.map()) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (header) {
        options.push_back(i == 0 ? sdk::option::WithHeader(key, list[i])
                                 : sdk::option::WithHeaderAdd(key, list[i]));
      } else {
        options.push_back(i == 0 ? sdk::option::WithQuery(key, list[i])
                                 : sdk::option::WithQueryAdd(key, list[i]));
      }
    }
  }
}

base::Result<sdk::RequestOptions> FlagOptions(CommandRun& run, handlers::BodyKind kind) {
  sdk::RequestOptions options;
  std::vector<sdk::Middleware> middlewares{RejectWebPage()};
  if (run.Bool("debug")) middlewares.push_back(reqenc::NewDebugRequestLogger().Middleware());
  options.push_back(sdk::option::WithMiddleware(std::move(middlewares)));

  requestflag::FlagSet& flags = run.flags();
  requestflag::RequestContents contents = requestflag::ExtractRequestContents(flags);
  if (contents.body.IsObject()) ApplyDataAliases(flags, contents.body.AsObject());

  // A credential piped in took standard input: it carries nothing else.
  const std::string& consumed_by = clientopts::StdinConsumedBy();
  bool piped_taken = false;
  // IsInputPiped stands last because it may wait, and its answer is of no use when a credential or
  // a flag takes standard input.
  if (consumed_by.empty() && !reqenc::AnyFlagReadsStdin(flags) && IsInputPiped()) {
    KIV_ASSIGN_OR_RETURN(std::string piped, ReadStdin());
    if (!piped.empty()) {
      piped_taken = true;
      KIV_ASSIGN_OR_RETURN(Value merged, MergePiped(run, kind, piped, std::move(contents.body)));
      std::string().swap(piped);  // the values hold none of it, and the body is written next
      // Extracted again because MergePiped may have set query and header flags from the piped
      // document.
      requestflag::RequestContents again = requestflag::ExtractRequestContents(flags);
      contents.query = std::move(again.query);
      contents.headers = std::move(again.headers);
      contents.body = std::move(merged);
      // Only --stream takes the streaming road; a piped "stream": true would ask the service for
      // events that the single-reply road then cannot read.
      if (const requestflag::Flag* stream = flags.Find("stream");
          stream != nullptr && !run.IsSet("stream") && contents.body.IsObject()) {
        const Object& body = contents.body.AsObject();
        auto it = body.find("stream");
        if (it != body.end() && it->second.IsBool() && it->second.AsBool()) {
          return base::Fail("Piped input sets \"stream\": true; pass --stream to stream the reply");
        }
      }
    }
  }

  // Checked after the merge, so that a value from the piped document can satisfy a required flag.
  std::vector<const requestflag::Flag*> missing =
      requestflag::GetMissingRequiredFlags(flags, contents.body);
  if (!missing.empty()) {
    std::string names =
        missing.size() == 1 ? base::Quote(missing[0]->name()) : QuotedNames(missing);
    return base::Fail(std::string(missing.size() == 1 ? "Required flag " : "Required flags ") +
                      names + " not set\nRun '" + run.FullName() +
                      " --help' for usage information");
  }

  reqenc::FileInputs file_inputs = reqenc::MarkFileInputs(flags, contents);
  // File references get standard input only if neither a credential nor piped data used it up;
  // otherwise the holder carries the reason. An empty pipe leaves piped_taken false, so the stream
  // is still offered then.
  reqenc::StdinHolder holder =
      !consumed_by.empty()
          ? reqenc::StdinHolder::Unavailable("stdin was already consumed by " + consumed_by)
      : piped_taken ? reqenc::StdinHolder::Unavailable(std::string(reqenc::kStdinTakenByPipedData))
                    : reqenc::StdinHolder::ProcessStdin();
  // A multipart body sends its file references as file parts rather than embedded text.
  std::optional<reqenc::UploadBody> upload;
  Value form_body;
  if (kind == handlers::BodyKind::kMultipart) {
    KIV_ASSIGN_OR_RETURN(upload, reqenc::EmbedUploads(contents.body, file_inputs.body, holder));
    // The original body is kept for the type check below, and an empty object takes its place so
    // that EmbedFiles finds no references to read a second time.
    form_body = std::exchange(contents.body, Value(Object{}));
  }
  KIV_ASSIGN_OR_RETURN(Value body,
                       reqenc::EmbedFiles(std::move(contents.body), file_inputs.body, holder));
  KIV_ASSIGN_OR_RETURN(Value headers, reqenc::EmbedFiles(Value(std::move(contents.headers)),
                                                         file_inputs.headers, holder));
  KIV_ASSIGN_OR_RETURN(
      Value query, reqenc::EmbedFiles(Value(std::move(contents.query)), file_inputs.query, holder));

  KIV_ASSIGN_OR_RETURN(http::Values query_values,
                       reqenc::EncodeQueryValues(query.AsObject(), json::NestedFormat::kBrackets,
                                                 json::ArrayFormat::kBrackets));
  AppendValues(query_values, /*header=*/false, options);

  Object& header_object = headers.AsObject();
  // A header whose list is empty is dropped before encoding, so it yields no header option.
  std::erase_if(header_object, [](const auto& member) {
    return member.second.IsList() && member.second.AsList().empty();
  });
  KIV_ASSIGN_OR_RETURN(http::Values header_values, reqenc::EncodeHeaderValues(header_object));
  AppendValues(header_values, /*header=*/true, options);

  if (kind == handlers::BodyKind::kMultipart) {
    // Form fields are named by the body's keys: a list or a scalar has none to give.
    if (!form_body.IsObject()) {
      return base::Fail("Cannot send a non-map value to a form-encoded endpoint: " +
                        GoValueText(form_body) + "\n");
    }
    // upload holds a value here, since the same test of kind filled it above.
    KIV_ASSIGN_OR_RETURN(json::MultipartBody form, reqenc::EncodeFormBody(*upload));
    options.push_back(reqenc::FormBodyOption(std::move(form)));
  } else if (kind == handlers::BodyKind::kJson) {
    // For kNone neither branch runs, and the request gets no body option.
    KIV_ASSIGN_OR_RETURN(std::string json, json::ToJson(body));
    options.push_back(sdk::option::WithRequestBody("application/json", std::move(json)));
  }
  return options;
}

}  // namespace kiv::cli::handlers
