// Which kind a declaration file declares: its `type:`, its folder's name ("agents/"), or its
// file name ("deployment_nightly.yaml"); skill folders are told by their SKILL.md.
#include <sys/stat.h>

#include <kiv/base/ascii.h>
#include <kiv/base/lexical_path.h>
#include <kiv/base/quote.h>

#include "apply/kinds.h"
#include "apply/skill_dir.h"
#include "yaml/parser.h"

namespace kiv::apply {
namespace {

constexpr std::string_view kKindList = "skill, environment, memory_store, vault, agent, deployment";

bool IsKindName(std::string_view s) {
  return s == "skill" || s == "environment" || s == "memory_store" || s == "vault" ||
         s == "agent" || s == "deployment";
}

// Only the immediate parent folder counts, in any letter case: "Agents/x.yaml" is an agent,
// "agents/old/x.yaml" gives nothing.
std::optional<Kind> KindFromDir(const std::string& path) {
  static const std::map<std::string, Kind> kDirs = {{"environments", "environment"},
                                                    {"memory_stores", "memory_store"},
                                                    {"vaults", "vault"},
                                                    {"agents", "agent"},
                                                    {"deployments", "deployment"}};
  auto it = kDirs.find(base::AsciiLower(base::path::Base(base::path::Dir(path))));
  if (it == kDirs.end()) return std::nullopt;
  return it->second;
}

struct NamedKind {
  Kind kind;
  std::string name;
};

std::optional<NamedKind> KindFromFilename(const std::string& path) {
  std::string stem = base::path::Base(path);
  if (size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  std::string lower = base::AsciiLower(stem);
  for (const char* prefix : {"environment", "memory_store", "agent", "deployment"}) {
    std::string p = prefix;
    // A file named just after its kind takes its folder's name: "reviewer/agent.yaml" declares an
    // agent named "reviewer".
    if (lower == p) return NamedKind{p, base::path::Base(base::path::Dir(path))};
    for (char sep : {'_', '-', '.'}) {
      std::string head = p + sep;
      // Something must follow the separator, so "agent_.yaml" does not match. The test uses the
      // lower-case stem but the name is cut from the original, as ASCII lowering keeps the length:
      // "Deployment_Nightly.yaml" gives "Nightly".
      if (lower.size() > head.size() && lower.starts_with(head)) {
        return NamedKind{p, stem.substr(head.size())};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// An empty Kind means the file declares nothing, an answer given only while scanning; a file that
// was asked for directly gets a kind or an error. A recognized `type` outranks the folder, and the
// folder outranks the file name.
base::Result<Kind> FirstPartySchema::Classify(Candidate& c, bool scanning) const {
  std::optional<Kind> dir_kind = KindFromDir(c.path);
  if (c.decode_err) {
    // A file met in a folder that does not parse declares nothing; one that memory could not
    // hold may declare anything.
    if (scanning && !c.decode_err->Is<yaml::OutOfMemory>()) return Kind();
    if (dir_kind == "vault") {
      return base::Fail(c.path +
                        ": does not parse as YAML; the detail is withheld because a file in "
                        "vaults/ may hold secrets");
    }
    return base::Fail(*c.decode_err);
  }
  // Plain markdown found in a scan, such as a readme, is passed over even inside "agents/".
  if (scanning && c.markdown && !c.has_frontmatter) return Kind();
  const Object empty;
  const Object& fields = c.fields ? *c.fields : empty;
  const Value* type = fields.contains("type") ? &fields.at("type") : nullptr;
  if (type != nullptr && type->IsString() && IsKindName(base::TrimSpace(type->AsString()))) {
    return std::string(base::TrimSpace(type->AsString()));
  }
  std::optional<NamedKind> file_kind = KindFromFilename(c.path);
  // A telling location is not enough for a YAML file: it must also have at least one member, or a
  // scan skips it.
  bool evidence = (dir_kind || file_kind) && (c.markdown || !fields.empty());
  if (scanning) {
    if (!evidence) return Kind();
    // In a scan, a file in "vaults/" must have `display_name` and no key BuildVault would refuse,
    // or it is skipped. Outside a scan it goes on and meets those errors there.
    if (dir_kind == "vault" && (!fields.contains("display_name") || !UnknownVaultKeys(c).empty())) {
      return Kind();
    }
  }
  if (type == nullptr) {
    if (dir_kind) return *dir_kind;
    if (file_kind) {
      // Set only when the file name decides the kind; ProseBuilder later uses it if the file has
      // no `name`.
      c.name = file_kind->name;
      return file_kind->kind;
    }
    // Reached only outside a scan, because a scan has required a folder or file name that tells
    // the kind.
    if (c.markdown) return Kind("agent");
    return base::Fail(c.path +
                      ": cannot tell what kind of resource this is \u2014 add a `type:` field "
                      "(one of " +
                      std::string(kKindList) + "), name the file after its kind (e.g. deployment_" +
                      base::path::Base(c.path) +
                      "), or move it into a directory named after its kind");
  }
  if (!type->IsString()) return base::Fail(c.path + ": `type` must be a string");
  // This message leaves out the value of `type`, unlike the one below, since text from a vault
  // file may be a secret.
  if (dir_kind == "vault") {
    return base::Fail(c.path + ": `type` is not a recognized kind (expected one of " +
                      std::string(kKindList) + ")");
  }
  return base::Fail(c.path + ": unknown type " + base::Quote(type->AsString()) +
                    " (expected one of " + std::string(kKindList) + ")");
}

std::pair<Kind, bool> FirstPartySchema::IsResourceDir(const std::string& folder) const {
  struct stat st;
  std::string manifest = base::path::Join({folder, "SKILL.md"});
  // stat follows links, so a link to a regular file counts; any failure, not just a missing file,
  // reads as no. The kind is "skill" either way, and the flag alone carries the answer.
  bool is = ::stat(manifest.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  return {"skill", is};
}

base::Result<DirResource> FirstPartySchema::LoadDir(const std::string& folder) const {
  KIV_ASSIGN_OR_RETURN(auto skill, LoadSkillDir(folder));
  return DirResource{"skill", std::move(skill.body), std::move(skill.bundle)};
}

std::optional<std::string> FirstPartySchema::ResourceDirOf(const std::string& path) const {
  if (base::AsciiLower(base::path::Base(path)) == "skill.md") return base::path::Dir(path);
  return std::nullopt;
}

}  // namespace kiv::apply
