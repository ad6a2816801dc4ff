/*
 * Carries out create, read, update and destroy against the service for the kinds an apply run
 * manages. Most kinds look up their operations in a table and go through one shared call, which
 * sends a JSON body, translates errors and decodes the reply to an object. Skills take their own
 * path outside Bedrock, since they upload files, keep versions and need several requests for some
 * actions. The identity lookup at the end is separate and reads response headers instead of a
 * body.
 */
#include "apply/service_client.h"

#include <kiv/api/ops.h>
#include <kiv/base/files.h>
#include <kiv/base/quote.h>
#include <kiv/json/first_value.h>
#include <kiv/json/form.h>
#include <kiv/json/writer.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/invoke.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/pagination/page.h>

#include "apply/api_schema.h"
#include "apply/reply_reader.h"
#include "apply/skill_dir.h"

namespace kiv::apply {
namespace {

base::Error Unsupported(std::string_view verb, const Kind& kind) {
  return base::Error(std::string(verb) + ": unsupported kind " + base::Quote(kind));
}

// Legacy member names of skill replies.
void RenameLegacySkillKeys(Object& object) {
  // When a reply has both names, the new one keeps its value and the old one is dropped, so later
  // code looks up a single name.
  for (auto [old_key, new_key] :
       {std::pair<const char*, const char*>{"display_title", "display_name"},
        {"latest_version", "latest_version_id"}}) {
    auto it = object.find(old_key);
    if (it == object.end()) continue;
    if (!object.contains(new_key)) object[new_key] = it->second;
    object.erase(old_key);
  }
}

// Holds nothing that changes after construction. The Bedrock flag both selects the operation table
// and turns off the skill branches, so there "skill" is looked up like any other kind.
class ServiceClient : public Client {
 public:
  // On Amazon Bedrock the kinds are those the API serves there, and skills are not among them.
  ServiceClient(const sdk::ClientBase& sdk, sdk::RequestOptions extra, bool bedrock)
      : service_(sdk.options()), extra_(std::move(extra)), bedrock_(bedrock) {}

  base::Result<Object> Create(const base::Context& ctx, const Kind& kind,
                              const Request& req) override {
    if (!bedrock_ && kind == "skill") return CreateSkill(ctx, Bundle(req));
    const KindOps* ops = Find(kind);
    if (ops == nullptr) return std::unexpected(Unsupported("create", kind));
    return Call(ctx, *ops->create, {}, &req.body);
  }

  base::Status Destroy(const base::Context& ctx, const Kind& kind, const std::string& id) override {
    if (!bedrock_ && kind == "skill") return DestroySkill(ctx, id);
    const KindOps* ops = Find(kind);
    if (ops == nullptr) return std::unexpected(Unsupported("destroy", kind));
    // The reply is decoded and then dropped. An empty body counts as success, but one that is not
    // an object fails the destroy.
    KIV_RETURN_IF_ERROR(Call(ctx, *ops->destroy, {id}, nullptr));
    return {};
  }

  base::Result<Object> Get(const base::Context& ctx, const Kind& kind,
                           const std::string& id) override {
    if (!bedrock_ && kind == "skill") return ReadSkill(ctx, id);
    const KindOps* ops = Find(kind);
    if (ops == nullptr) return std::unexpected(Unsupported("get", kind));
    return Call(ctx, *ops->get, {id}, nullptr);
  }

  base::Result<Object> Update(const base::Context& ctx, const Kind& kind, const std::string& id,
                              const Request& req) override {
    // A skill is not edited in place: an update uploads the whole bundle as a new version under
    // the same id.
    if (!bedrock_ && kind == "skill") return CreateSkillVersion(ctx, id, Bundle(req));
    const KindOps* ops = Find(kind);
    if (ops == nullptr) return std::unexpected(Unsupported("update", kind));
    return Call(ctx, *ops->update, {id}, &req.body);
  }

 private:
  const KindOps* Find(const Kind& kind) const { return FindKindOps(kind, bedrock_); }

  // Null when the request has no payload or one of another type; UploadForm turns that into an
  // error before anything is sent.
  static const SkillBundle* Bundle(const Request& req) {
    return dynamic_cast<const SkillBundle*>(req.payload.get());
  }

  // The common road: a fresh option list and reply buffer per call, so that concurrent reads
  // share nothing.
  base::Result<Object> Call(const base::Context& ctx, const api::OpSpec& op,
                            std::vector<std::string> ids, const Object* body,
                            std::function<base::Result<sdk::MultipartForm>()> multipart = {}) {
    sdk::Call call;
    call.ids = std::move(ids);
    call.options = extra_;
    // The body is captured by pointer, so it must stay alive until Invoke returns. The callers
    // pass the body of a request they hold by reference for the whole call.
    if (body != nullptr) {
      // The body as the JSON writer makes it: keys sorted, numbers as written or as a reader
      // would print them; the canonical form is for hashes only. Written while the request is
      // built, so that no option keeps a copy of it while it is sent.
      call.params.json = [body] { return json::ToJson(Value(*body), true); };
    }
    if (multipart) call.params.multipart = std::move(multipart);
    std::string reply;
    // Errors are translated here, so the skill methods can test the result with IsNotFound
    // directly.
    if (auto s = sdk::Invoke(ctx, op, service_, call, sdk::DecodeTarget::Bytes(&reply)); !s) {
      return std::unexpected(TranslateError(s.error()));
    }
    return DecodeObject(reply);
  }

  // Reads the files up front and returns a function that builds the form. An unreadable file
  // therefore fails before any request, and the function owns its copies, so it can run more than
  // once and does not need the bundle any more.
  static base::Result<std::function<base::Result<sdk::MultipartForm>()>> UploadForm(
      const SkillBundle* bundle, std::string display_name) {
    if (bundle == nullptr) return base::Fail("a skill write carries no files to upload");
    json::FormFileMember files{"files", {}, true};
    for (const SkillFile& file : bundle->files) {
      KIV_ASSIGN_OR_RETURN(std::string content, base::ReadFile(file.abs_path));
      json::FormFile part;
      part.filename = file.UploadName(bundle->upload_dir);
      part.content_type = file.ContentType();
      // The content moves into the reader, which appends it afresh on each run rather than using
      // it up.
      part.read = [data = std::move(content)](std::string& out) -> base::Status {
        out += data;
        return {};
      };
      files.files.push_back(std::move(part));
    }
    std::string params = "{}";
    // An empty name leaves the parameters at "{}", as for a new version. The name "Data" gives
    // {"display_name":"Data"}, with the writer quoting whatever the name contains.
    if (!display_name.empty()) {
      params.clear();
      params += "{\"display_name\":";
      json::AppendString(params, display_name, true);
      params += "}";
    }
    return [params, files]() -> base::Result<sdk::MultipartForm> {
      KIV_ASSIGN_OR_RETURN(json::MultipartBody body, json::MarshalMultipart(params, {files}));
      return sdk::MultipartForm{std::move(body.body), std::move(body.content_type)};
    };
  }

  base::Result<Object> CreateSkill(const base::Context& ctx, const SkillBundle* bundle) {
    // The bundle may be null here, and the argument is evaluated before UploadForm can refuse it,
    // hence the test.
    KIV_ASSIGN_OR_RETURN(auto form,
                         UploadForm(bundle, bundle == nullptr ? "" : bundle->display_name));
    base::Result<Object> reply = Call(ctx, api::kOpBetaSkillServiceNew, {}, nullptr, form);
    if (reply) RenameLegacySkillKeys(*reply);
    return reply;
  }

  base::Result<Object> CreateSkillVersion(const base::Context& ctx, const std::string& id,
                                          const SkillBundle* bundle) {
    KIV_ASSIGN_OR_RETURN(auto form, UploadForm(bundle, ""));
    base::Result<Object> reply = Call(ctx, api::kOpBetaSkillVersionServiceNew, {id}, nullptr, form);
    if (!reply) return reply;
    // Callers find the new version under "version". When the reply lacks it, its "id" serves,
    // unless that merely repeats the skill: for skill "s1", a reply with id "v7" gains version
    // "v7", while a reply with id "s1" is left alone.
    const Value* vid = reply->contains("id") ? &reply->at("id") : nullptr;
    if (!reply->contains("version") && vid != nullptr && vid->IsString() &&
        !vid->AsString().empty() && vid->AsString() != id) {
      (*reply)["version"] = *vid;
    }
    return reply;
  }

  // Combines two reads: the skill itself, then its latest version, whose name is copied over the
  // skill's. A skill without a usable latest version comes back after the first request.
  base::Result<Object> ReadSkill(const base::Context& ctx, const std::string& id) {
    base::Result<Object> skill = Call(ctx, api::kOpBetaSkillServiceGet, {id}, nullptr);
    if (!skill) return skill;
    RenameLegacySkillKeys(*skill);
    auto it = skill->find("latest_version_id");
    std::string latest;
    // A version may arrive as a text or as a number. Replies keep numbers as literals, so the
    // digits reach the next URL as they were sent.
    if (it != skill->end() &&
        (it->second.IsString() ||
         (it->second.IsNumber() && it->second.AsNumber().form() == Number::Form::kLiteral))) {
      latest = FormatVersion(&it->second);
    }
    if (latest.empty()) return skill;
    base::Result<Object> version =
        Call(ctx, api::kOpBetaSkillVersionServiceGet, {id, latest}, nullptr);
    if (!version) {
      // The version may be gone although the skill still names it. The skill exists all the same,
      // so it is returned without the version's name; any other failure is reported.
      if (IsNotFound(version.error())) return skill;
      return std::unexpected(version.error());
    }
    auto name = version->find("name");
    if (name != version->end() && name->second.IsString() && !name->second.AsString().empty()) {
      (*skill)["name"] = name->second;
    }
    return skill;
  }

  // Deletes the versions first and the skill last. If a run stops halfway, the skill remains, and
  // another call lists what is left and carries on.
  base::Status DestroySkill(const base::Context& ctx, const std::string& id) {
    sdk::Call list;
    list.ids = {id};
    list.options = extra_;
    auto pager = sdk::InvokeListAutoPaging<sdk::pagination::PageCursor<>>(
        ctx, api::kOpBetaSkillVersionServiceList, service_, list);
    std::vector<std::string> versions;
    // The ids are collected before anything is deleted, so that the deletions cannot shift the
    // pages being walked.
    while (pager.Next()) {
      auto current = pager.Current();
      // Kept in a local because the views below read from it.
      json::View item = current->node();
      json::View vid = item.Get("id");
      if (vid.IsString() && !vid.String().empty()) {
        versions.emplace_back(vid.String());
      } else {
        versions.emplace_back(item.Get("version").RawJSON());
      }
    }
    // Next returns false both at the end and on a failure, so this check tells them apart. A
    // partial list deletes nothing.
    if (pager.Err()) return std::unexpected(TranslateError(*pager.Err()));
    for (const std::string& version : versions) {
      base::Result<Object> gone =
          Call(ctx, api::kOpBetaSkillVersionServiceDelete, {id, version}, nullptr);
      // A version that is already gone counts as deleted, which lets a repeated destroy get
      // through.
      if (gone || IsNotFound(gone.error())) continue;
      const sdk::ApiError* api = gone.error().As<sdk::ApiError>();
      // The service may refuse to delete the only version left. That one is passed over and left
      // to the deletion of the skill below.
      if (api != nullptr && api->status_code == 400 && api->response &&
          api->response->body.find("only version") != std::string::npos) {
        continue;
      }
      // The cause stays attached, so callers can still examine the API error behind the added
      // text.
      return std::unexpected(base::Error::WithCause(
          "deleting version " + version + ": " + gone.error().message(), gone.error()));
    }
    KIV_RETURN_IF_ERROR(Call(ctx, api::kOpBetaSkillServiceDelete, {id}, nullptr));
    return {};
  }

  // The client's own options, copied at construction; the extra ones are copied into each call on
  // top of them.
  sdk::RequestOptions service_;
  sdk::RequestOptions extra_;
  bool bedrock_;
};

}  // namespace

std::unique_ptr<Client> NewClient(const sdk::ClientBase& sdk, sdk::RequestOptions extra) {
  return std::make_unique<ServiceClient>(sdk, std::move(extra), false);
}

std::unique_ptr<Client> NewBedrockClient(const sdk::ClientBase& sdk, sdk::RequestOptions extra) {
  return std::make_unique<ServiceClient>(sdk, std::move(extra), true);
}

// Errors that do not come from the API pass through unchanged. A 404 becomes an error whose cause
// is the not-found error, with the API's message surviving only as text, so the status can no
// longer be read from it.
base::Error TranslateError(base::Error error) {
  const sdk::ApiError* api = error.As<sdk::ApiError>();
  if (api == nullptr) return error;
  if (api->status_code == 404) {
    base::Error nf = ErrNotFound();
    return base::Error::WithCause(nf.message() + ": " + error.message(), nf);
  }
  // The text stops after "display_", so it matches whichever display member the service names.
  // Other 400 errors keep their form, which the version deletion relies on.
  if (api->status_code == 400 && api->response &&
      api->response->body.find("cannot reuse an existing display_") != std::string::npos) {
    return WithHint(std::move(error),
                    "skill names are unique per organization: set a distinct `display_name:` (or "
                    "`name:`) in SKILL.md, or remove the existing skill with `kiv beta:skills "
                    "delete`");
  }
  return error;
}

// Decodes a reply to its members: a blank body gives an empty object, and an array or a scalar
// other than null is an error.
base::Result<Object> DecodeObject(std::string_view bytes) {
  if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos) return Object{};
  // ReadReply accepts one value with nothing after it, so the first value is cut out beforehand.
  base::Result<std::string_view> first = json::FirstValue(bytes);
  if (!first) return std::unexpected(base::Error::Wrap("decoding API response", first.error()));
  base::Result<Value> value = ReadReply(*first);
  if (!value) return std::unexpected(base::Error::Wrap("decoding API response", value.error()));
  // A reply of null holds no copy: read as one without members, as an empty reply is.
  if (value->IsNull()) return Object{};
  if (!value->IsObject()) {
    return std::unexpected(base::Error("decoding API response: expected an object, got " +
                                       std::string(json::KindName(*value))));
  }
  return std::move(value->AsObject());
}

// Learns the caller's organization and workspace from the headers of an ordinary request, a model
// list limited to one item. The middleware sees the response on its way back, stores the two ids
// and passes it on unchanged.
base::Result<Identity> WhoAmI(const base::Context& ctx, const sdk::ClientBase& sdk) {
  // Shared with the middleware, so the storage lives as long as any copy of that function.
  auto identity = std::make_shared<Identity>();
  sdk::Middleware capture = [identity](sdk::OutgoingRequest& request,
                                       const sdk::MiddlewareNext& next) {
    base::Result<http::Response> response = next(request);
    // Error replies and redirects leave the identity untouched.
    if (response && response->status < 300) {
      identity->organization_id = std::string(response->headers.Get("Quorvelid-Organization-Id"));
      identity->workspace_id = std::string(response->headers.Get("Quorvelid-Workspace-Id"));
    }
    return response;
  };
  sdk::RequestParams params;
  params.query = []() -> base::Result<http::Values> {
    http::Values values;
    values.Add("limit", "1");
    return values;
  };
  std::string body;
  // The body is received but not used; a failed request returns its error here, before the
  // identity is read.
  KIV_RETURN_IF_ERROR(sdk.Execute(ctx, "GET", "v1/models", params, sdk::DecodeTarget::Bytes(&body),
                                  {sdk::option::WithMiddleware({capture})}));
  return *identity;
}

}  // namespace kiv::apply
