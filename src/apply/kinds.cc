/*
 * Builds the tables that tell the engine how to treat each resource kind, one registry for the
 * first-party API and one for Amazon Bedrock. Small helpers give the hand-written field rules,
 * Merge joins them into one table, and FromAPI lays the API schema's facts over the result. The
 * stamp functions are stored in the rules and read a version or time from a service copy.
 * BedrockSchema reuses the first-party classification and then refuses the kinds that its registry
 * does not list.
 */
#include "apply/kinds.h"

#include "apply/api_schema.h"
#include "apply/declaration_build.h"

namespace kiv::apply {
namespace {

Field Summary() {
  Field f;
  f.summary = true;
  return f;
}

Fields Merge(std::initializer_list<Fields> tables) {
  Fields out;
  for (const Fields& t : tables) {
    // A later table replaces the whole rule for a path; flags of two rules for the same path are
    // not combined.
    for (const auto& [path, rule] : t) out[path] = rule;
  }
  return out;
}

Fields NameRule() { return {{"name", Summary()}}; }
Fields ArchiveRule() {
  Field f;
  f.archived = true;
  return {{"archived_at", f}};
}
Fields MetadataRule() {
  Field f;
  f.metadata = true;
  return {{"metadata", f}};
}
// The defaults give a field that is only clearable. `match_by` lists keys for list elements, and
// `include` marks a list whose string entries may name files, as for an agent's tools and
// mcp_servers.
Field Clearable(std::vector<std::string> match_by = {}, bool include = false) {
  Field f;
  f.clearable = true;
  f.match_by = std::move(match_by);
  f.include = include;
  return f;
}
// Shared by both registries, so a change here reaches first-party and Bedrock agents alike. Rules
// that differ between the two, such as those for mcp_servers and skills, stand in the registries
// themselves.
Fields AgentRules() {
  Field model = Summary();
  model.shorthand = "id";
  return {{"model", model},
          {"description", Clearable()},
          {"system", Clearable()},
          {"multiagent", Clearable()},
          {"tools", Clearable({"name", "type"}, true)}};
}

// The rules of the kinds here use this, except for skill, which spells out a delete.
Destroy Archive() { return {"archive", "archived"}; }

}  // namespace

// A missing or non-string value gives an empty stamp.
std::string UpdatedAt(const Object& copy) {
  auto it = copy.find("updated_at");
  return it != copy.end() && it->second.IsString() ? it->second.AsString() : "";
}

std::string AgentVersion(const Object& copy) {
  auto it = copy.find("version");
  // Passes a null pointer when the copy has no version, and otherwise the value whatever its type,
  // leaving the text form to FormatVersion. SkillVersion does the same with its own key.
  return FormatVersion(it == copy.end() ? nullptr : &it->second);
}

std::string SkillVersion(const Object& copy) {
  auto it = copy.find("latest_version_id");
  return FormatVersion(it == copy.end() ? nullptr : &it->second);
}

Fields FromAPI(const std::string& resource_key, Fields fields) {
  const ApiResource* entry = FindApiResource(resource_key);
  // Without a schema entry the hand-written rules stand alone.
  if (entry == nullptr) return fields;
  for (const ApiField& api : entry->fields) {
    // The lookup creates a rule for an API field that the hand table does not mention. For one it
    // does mention, flags such as summary, clearable and immutable are kept.
    Field& rule = fields[std::string(api.path)];
    // A field found only in responses is computed, one found only in create calls is write-only,
    // and one found in both is neither. These two flags always come from the schema, whatever the
    // hand table said.
    rule.computed = api.in_response && !api.in_create;
    rule.write_only = api.in_create && !api.in_response;
    // Cleared first, so that a reference can come only from the schema.
    rule.ref.reset();
    for (const ApiReference& r : api.references) {
      const ApiResource* to = FindApiResource(r.resource);
      // References of the maker's own built-in skills name nothing apply manages.
      if (to == nullptr || r.type == "quorvelid") continue;
      Ref ref;
      ref.to = {Kind(to->type)};
      ref.list = api.list;
      // Without an id field the reference is encoded as a bare ID; with one it becomes an object
      // built from the reference's type and that field's name.
      ref.as = r.id_field.empty() ? EncodeID()
                                  : EncodeObject(std::string(r.type), std::string(r.id_field));
      rule.ref = std::move(ref);
      // The first usable reference wins; later ones for the same field are not looked at.
      break;
    }
  }
  return fields;
}

Registry FirstPartyRegistry() {
  // No builder is set for this kind, and ReadSource refuses a file whose kind has none. A skill
  // therefore enters as a folder, through LoadDir.
  KindRules skill;
  skill.kind = "skill";
  skill.id_prefix = "skill";
  skill.version_field = "latest_version_id";
  skill.stamp = SkillVersion;
  // The kinds stamped with a version set this flag; those stamped with updated_at leave it at its
  // default.
  skill.stamp_moves_only_on_edit = true;
  skill.stamp_name = "latest_version_id";
  skill.destroy = {"delete", "deleted"};
  {
    // One rule serves both display_name and name, so the two stay alike in being shown and
    // immutable.
    Field names = Summary();
    names.immutable = true;
    skill.fields = FromAPI("beta.skills", {{"display_name", names}, {"name", names}});
  }

  KindRules environment;
  environment.kind = "environment";
  environment.id_prefix = "env";
  environment.stamp = UpdatedAt;
  environment.destroy = Archive();
  environment.build = ProseBuilder("description");
  environment.fields =
      FromAPI("beta.environments",
              Merge({NameRule(), ArchiveRule(), MetadataRule(), {{"description", Clearable()}}}));

  KindRules memory_store;
  memory_store.kind = "memory_store";
  memory_store.id_prefix = "memstore";
  memory_store.stamp = UpdatedAt;
  memory_store.destroy = Archive();
  memory_store.build = ProseBuilder("description");
  {
    // Both clearable and part of the summary, so neither helper is enough alone; an environment's
    // description is only clearable.
    Field description = Clearable();
    description.summary = true;
    memory_store.fields =
        FromAPI("beta.memory_stores",
                Merge({NameRule(), ArchiveRule(), MetadataRule(), {{"description", description}}}));
  }

  KindRules vault;
  vault.kind = "vault";
  vault.id_prefix = "vlt";
  vault.stamp = UpdatedAt;
  vault.destroy = Archive();
  vault.build = BuildVault;
  vault.fields =
      FromAPI("beta.vaults", Merge({ArchiveRule(), MetadataRule(), {{"display_name", Summary()}}}));

  KindRules agent;
  agent.kind = "agent";
  agent.id_prefix = "agent";
  agent.version_field = "version";
  // Agents set this and the next flag; skills also have a version field but set neither.
  agent.version_is_int = true;
  agent.update_needs_version = true;
  agent.stamp = AgentVersion;
  agent.stamp_moves_only_on_edit = true;
  agent.stamp_name = "version";
  agent.destroy = Archive();
  agent.build = ProseBuilder("system");
  agent.fields = FromAPI("beta.agents", Merge({NameRule(),
                                               ArchiveRule(),
                                               MetadataRule(),
                                               AgentRules(),
                                               {{"mcp_servers", Clearable({"name", "url"}, true)},
                                                {"skills", Clearable({"skill_id"})}}}));

  KindRules deployment;
  deployment.kind = "deployment";
  deployment.id_prefix = "depl";
  deployment.stamp = UpdatedAt;
  deployment.destroy = Archive();
  deployment.build = ProseBuilder("initial_events", SetInitialEvents);
  deployment.fields = FromAPI(
      "beta.deployments", Merge({NameRule(),
                                 ArchiveRule(),
                                 MetadataRule(),
                                 {{"description", Clearable()},
                                  {"vault_ids", Clearable()},
                                  {"schedule", Summary()},
                                  {"agent", Summary()},
                                  {"environment_id", Summary()},
                                  {"resources", Clearable({"memory_store_id", "url", "type"})}}}));

  return Registry(std::make_shared<FirstPartySchema>(),
                  {skill, environment, memory_store, vault, agent, deployment});
}

Registry BedrockRegistry() {
  KindRules memory_store;
  memory_store.kind = "memory_store";
  memory_store.id_prefix = "memstore";
  memory_store.stamp = UpdatedAt;
  memory_store.destroy = Archive();
  memory_store.build = ProseBuilder("description");
  {
    // A hand flag that FromAPI leaves alone: the schema overlay does not touch `immutable`.
    Field backend;
    backend.immutable = true;
    memory_store.fields = FromAPI("beta.bedrock.memory_stores",
                                  Merge({NameRule(),
                                         ArchiveRule(),
                                         MetadataRule(),
                                         {{"description", Summary()}, {"backend", backend}}}));
  }

  KindRules agent;
  agent.kind = "agent";
  agent.id_prefix = "agent";
  agent.version_field = "version";
  agent.version_is_int = true;
  agent.update_needs_version = true;
  agent.stamp = AgentVersion;
  agent.stamp_moves_only_on_edit = true;
  agent.stamp_name = "version";
  agent.destroy = Archive();
  agent.build = ProseBuilder("system");
  {
    Field identity;
    identity.immutable = true;
    agent.fields = FromAPI("beta.bedrock.agents",
                           Merge({NameRule(),
                                  ArchiveRule(),
                                  MetadataRule(),
                                  AgentRules(),
                                  {{"execution_identity", identity},
                                   {"mcp_servers", Clearable({"name", "gateway_arn"}, true)},
                                   {"skills", Clearable({"path", "mount_path"})}}}));
  }
  // BedrockSchema::Classify repeats these two kind names, so a kind added here must be added there
  // too.
  return Registry(std::make_shared<BedrockSchema>(), {memory_store, agent});
}

base::Error NotOnBedrock(const std::string& path, const Kind& kind) {
  return base::Error(path + ": this is a " + kind +
                     ", which Amazon Bedrock doesn't have; there `kiv apply` manages agents and "
                     "memory stores");
}

base::Result<Kind> BedrockSchema::Classify(Candidate& candidate, bool scanning) const {
  // Errors and the empty kind, which means the file declares nothing, pass through unchanged. Only
  // a recognised kind that Bedrock lacks becomes an error, also while scanning, so a vault file in
  // a loaded folder stops the load.
  base::Result<Kind> kind = FirstPartySchema::Classify(candidate, scanning);
  if (kind && !kind->empty() && *kind != "memory_store" && *kind != "agent") {
    return std::unexpected(NotOnBedrock(candidate.path, *kind));
  }
  return kind;
}

// IsResourceDir is not overridden, so a skill folder is still recognised and ends in this message
// instead of being walked like an ordinary folder.
base::Result<DirResource> BedrockSchema::LoadDir(const std::string& folder) const {
  return std::unexpected(NotOnBedrock(folder, "skill"));
}

}  // namespace kiv::apply
