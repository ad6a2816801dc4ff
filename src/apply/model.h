// The vocabulary of the apply engine. The engine knows nothing of any one resource: what it
// needs of a kind (id prefix, versions, which paths the service fills, which may not change,
// which point at other resources) is data in a KindRules, and what it needs of the outside world
// goes through three small interfaces: Client (the service), Schema (how files map to kinds)
// and Payload (content that is not a JSON body, such as a skill's files).
#ifndef KIV_APPLY_MODEL_H_
#define KIV_APPLY_MODEL_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/json/value.h>

#include "apply/remote/url_fetcher.h"

namespace kiv::apply {

using json::List;
using json::Number;
using json::Object;
using json::Value;

using Kind = std::string;

// The text that stands in a planned body for an id or version not known before the apply.
inline constexpr std::string_view kKnownAfterApply = "(known after apply)";

// What a reference resolves to when a body is built.
struct Target {
  Kind kind;
  std::string id;
  std::optional<Value> version;
  bool pinned = false;     // the encoded reference carries the version
  bool versioned = false;  // the kind has versions
  bool known = false;      // the target exists on the service

  Value IDOrPlaceholder() const;
  Value VersionOrPlaceholder() const;
};

using RefEncoder = std::function<Value(const Target&)>;
// The bare id.
RefEncoder EncodeID();
// {"type": type, id_key: id} and "version" when the target is pinned.
RefEncoder EncodeObject(std::string type, std::string id_key);

struct Ref {
  std::vector<Kind> to;  // the kinds the reference may point at
  bool list = false;     // the path holds a list of references
  RefEncoder as;         // empty: the id or the placeholder

  Value Encode(const Target& t) const;
};

// The rules of one path of a kind; every member defaults to off.
struct Field {
  bool computed = false;
  bool write_only = false;
  bool immutable = false;
  bool clearable = false;
  bool archived = false;
  std::string shorthand;
  bool summary = false;
  std::vector<std::string> match_by;
  bool metadata = false;
  std::optional<Ref> ref;
  bool include = false;
};

using Fields = std::map<std::string, Field>;

struct RefSlot {
  std::string path;
  Ref ref;
};

struct Destroy {
  std::string verb;
  std::string past;
};

struct Candidate;

struct KindRules {
  Kind kind;
  std::string id_prefix;
  std::string version_field;
  bool version_is_int = false;
  bool update_needs_version = false;
  std::function<std::string(const Object&)> stamp;
  bool stamp_moves_only_on_edit = false;
  std::string stamp_name;
  Destroy destroy;
  Fields fields;
  // Builds the body from a classified file; empty for kinds whose content is a folder payload.
  std::function<base::Result<Object>(Candidate&)> build;

  // Derived by NewRegistry; each path list sorted by bytes.
  std::vector<std::string> computed, write_only, immutable, clearable, summary, includes;
  std::vector<RefSlot> refs;
  std::map<std::string, std::string> shorthand;
  std::map<std::string, std::vector<std::string>> match_by;
  std::string archived_field;
  std::string metadata_field;
  bool payload_backed = false;

  // The archived field holds a non-empty value (numbers and booleans count).
  bool IsArchived(const Object& remote) const;
  // The stamp of a service copy, or "" without a stamp function or a copy.
  std::string StampOf(const Object* remote) const;
};

// One declaration file as the loader read it, before its kind is known.
struct Candidate {
  std::string path;  // absolute during loading
  bool markdown = false;
  std::string prose;                     // markdown: the text after the frontmatter
  std::optional<Object> fields;          // absent when parsing failed
  std::vector<std::string> annotations;  // top-level "$" keys removed from fields, sorted
  std::string name;                      // default resource name
  bool has_frontmatter = false;
  std::optional<base::Error> decode_err;
  std::optional<base::Error> unsupported_ext;
};

// Content that is not a JSON body.
class Payload {
 public:
  virtual ~Payload() = default;
  virtual std::string Describe() const = 0;
  // Changes whenever the content changes; stands in for the body hash.
  virtual base::Result<std::string> Fingerprint() const = 0;
};

struct DirResource {
  Kind kind;
  Object body;
  std::shared_ptr<const Payload> payload;
};

// How files and folders map to kinds.
class Schema {
 public:
  virtual ~Schema() = default;
  // `scanning`: the file was met while walking a folder; one that declares nothing is "".
  virtual base::Result<Kind> Classify(Candidate& candidate, bool scanning) const = 0;
  // The kind and whether the folder is itself one resource.
  virtual std::pair<Kind, bool> IsResourceDir(const std::string& folder) const = 0;
  virtual base::Result<DirResource> LoadDir(const std::string& folder) const = 0;
  virtual std::string LockfileName() const = 0;
  // The folder a marker file stands for (a skill's SKILL.md), or nullopt.
  virtual std::optional<std::string> ResourceDirOf(const std::string& path) const = 0;
};

struct Request {
  const Object& body;  // lives for the call
  std::shared_ptr<const Payload> payload;
};

// The service as the engine sees it. A missing resource fails with an error that IsNotFound
// recognises. Get may be called from several tasks at once.
class Client {
 public:
  virtual ~Client() = default;
  virtual base::Result<Object> Create(const base::Context& ctx, const Kind& kind,
                                      const Request& req) = 0;
  virtual base::Status Destroy(const base::Context& ctx, const Kind& kind,
                               const std::string& id) = 0;
  virtual base::Result<Object> Get(const base::Context& ctx, const Kind& kind,
                                   const std::string& id) = 0;
  virtual base::Result<Object> Update(const base::Context& ctx, const Kind& kind,
                                      const std::string& id, const Request& req) = 0;
};

// The commit and folder a remote source is fetched at; an empty revision is not pinned yet.
// Remote sources are read through the fetcher of apply/remote.
using remote::FetchedURL;
using remote::URLFetcher;
using remote::URLPin;

// "resource not found", recognised through wrapping.
struct NotFoundError : base::ErrorPayload {};
base::Error ErrNotFound();
bool IsNotFound(const base::Error& e);

// An error with a hint for the user; the text is the wrapped error's alone.
struct HintPayload : base::ErrorPayload {
  explicit HintPayload(std::string h) : hint(std::move(h)) {}
  std::string hint;
};
base::Error WithHint(base::Error e, std::string hint);
std::string Hint(const base::Error& e);

class Registry {
 public:
  Registry(std::shared_ptr<const Schema> schema, std::vector<KindRules> all_rules);

  const Schema& schema() const { return *schema_; }
  std::string LockfileName() const { return schema_->LockfileName(); }
  // The lockfile's name, compared without regard to case.
  bool IsLockfileName(std::string_view name) const;
  bool Valid(const Kind& kind) const { return rules_.contains(kind); }
  // The kind's rules, or an empty one for an unknown kind.
  const KindRules& RulesOrZero(const Kind& kind) const;
  // The position in registration order; unknown kinds rank last.
  size_t Rank(const Kind& kind) const;
  const std::vector<Kind>& order() const { return order_; }
  // The kind of a service id: prefix "_" [segment "_"] 24 ASCII letters or digits.
  std::optional<Kind> KindForID(std::string_view id) const;

 private:
  std::shared_ptr<const Schema> schema_;
  std::vector<Kind> order_;
  std::map<Kind, KindRules> rules_;
};

// A version as text: null or absent "", a float in plain decimal, a literal or text as written.
std::string FormatVersion(const Value* v);
// The version a create or update reply reports.
std::string ResponseVersion(const Object* reply, const KindRules& rules);
// The value to send: absent for "", an integer for kinds with integer versions, else the text.
std::optional<Value> VersionValue(const std::string& version, const KindRules& rules);

}  // namespace kiv::apply

#endif  // KIV_APPLY_MODEL_H_
