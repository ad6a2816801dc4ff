/*
 * Checks how declaration files become sources: which kind and key a file gets, what a walk skips,
 * and how includes and references are resolved. Each test writes a small tree into a temporary
 * folder, adds paths to a Loader and looks at its sources or its error text. References pull
 * further files in during Add, TopoOrder then puts them in dependency order, and BodyBuilder turns
 * a source into the body to send, given the targets known so far. So a fault can show at one of
 * three stages, and the tests pin which. Remote sources come from a fake fetcher that serves a
 * local folder.
 */
#include "apply/loader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <kiv/base/files.h>

#include "apply/kinds.h"
#include "apply/yaml_reader.h"
#include "temp_dir.h"

namespace kiv::apply {
namespace {

// IDs in the form the loader recognises: a reference error below names this one an agent from the
// text alone, with no file behind it.
constexpr char kAgentID[] = "agent_0123456789abcdefghijklmn";
constexpr char kEnvID[] = "env_0123456789abcdefghijklmn";

// The framework builds a new fixture for each test, so every test starts with an empty folder.
// Loaders are locals of the test bodies and are gone before the registry and folder they were made
// from.
class LoaderTest : public ::testing::Test {
 protected:
  Registry registry = FirstPartyRegistry();
  TempDir dir;
  base::Context ctx = base::Context::Background();

  // With no fetcher, a reference to a URL is refused as not available; tests of remote sources
  // pass their own.
  Loader Make(URLFetcher* fetcher = nullptr) { return Loader(registry, dir.path(), fetcher); }

  // Loads `args` (relative to the tree) and returns the error text, or "" on success.
  std::string LoadError(Loader& loader, std::vector<std::string> args) {
    // Arguments become absolute, so the tests do not depend on the working directory. This is also
    // why some expected messages start with the temporary folder.
    for (std::string& a : args) a = dir.Join(a);
    auto ok = loader.Add(ctx, args);
    return ok ? "" : ok.error().message();
  }
  // The reference is good only while the loader lives.
  const Source& At(const Loader& loader, const std::string& key) {
    return loader.Sources().at(key);
  }
};

TEST_F(LoaderTest, KeysAndKindsOfFiles) {
  // The folder gives the kind, the file name gives the missing `name`, and the markdown body
  // becomes `system` without its final line feed.
  dir.Write("agents/reviewer.md", "---\nmodel: m\n---\nReview the code.\n");
  // Here the file name carries both: the part before the underscore is the kind, and the rest,
  // Nightly, becomes the name with its capital kept.
  dir.Write("deployment_Nightly.yaml", "agent: agents/reviewer.md\n");
  // The padded `type` is trimmed before it is matched. It and `$schema` are for the loader, so
  // neither stays in the body.
  dir.Write("envs/prod.json", "{\"type\": \" environment \", \"$schema\": \"x\"}");
  dir.Write("skills/pdf/SKILL.md", "---\nname: pdf\n---\nUse it.\n");
  dir.Write("skills/pdf/tool.py", "print(1)\n");
  Loader loader = Make();
  ASSERT_EQ(LoadError(loader, {"deployment_Nightly.yaml", "envs/prod.json", "skills/pdf/SKILL.md",
                               "agents/*.md"}),
            "");
  const Source& agent = At(loader, "./agents/reviewer.md");
  EXPECT_EQ(agent.kind, "agent");
  EXPECT_EQ(agent.body.at("system").AsString(), "Review the code.");
  EXPECT_EQ(agent.body.at("name").AsString(), "reviewer");
  const Source& depl = At(loader, "./deployment_Nightly.yaml");
  EXPECT_EQ(depl.kind, "deployment");
  EXPECT_EQ(depl.body.at("name").AsString(), "Nightly");
  const Source& env = At(loader, "./envs/prod.json");
  EXPECT_EQ(env.kind, "environment");
  EXPECT_FALSE(env.body.contains("type"));
  EXPECT_FALSE(env.body.contains("$schema"));
  // Naming SKILL.md loads the whole folder: the key is the folder's path, and the payload counts
  // the script too.
  const Source& skill = At(loader, "./skills/pdf");
  EXPECT_EQ(skill.kind, "skill");
  EXPECT_EQ(skill.payload->Describe(), "2 files");
  // A path outside the root still gets a relative key, which then climbs out with "../".
  EXPECT_EQ(loader.KeyFor("/elsewhere/x.yml").substr(0, 3), "../");
  EXPECT_EQ(loader.Sources().size(), 4u);  // the agent was named twice, loaded once
}

TEST_F(LoaderTest, WalksSkipWhatIsNoResource) {
  dir.Write("tree/README.md", "# Notes\n");
  // A dot file inside a kind's folder is loaded, while the folder .old and what lies in it are
  // passed over.
  dir.Write("tree/agents/.notes.md", "---\nmodel: m\n---\n");
  dir.Write("tree/agents/.old/a.md", "---\nmodel: m\n---\n");
  dir.Write("tree/node_modules/x.md", "---\nmodel: m\n---\n");
  dir.Write("tree/VORUNE-LOCK.JSON", "{}");
  dir.Write("tree/researcher/agent.yaml", "");  // no members: no evidence while walking
  dir.Write("tree/vaults/keys.yaml", "display_name: K\nmetadata: {a: b}\n");
  // One member that a vault does not take is enough for a walk to skip this file silently; the
  // same file named directly is an error below.
  dir.Write("tree/vaults/other.yaml", "display_name: K\nextra: 1\n");
  Loader loader = Make();
  ASSERT_EQ(LoadError(loader, {"tree"}), "");
  std::vector<std::string> keys;
  for (const auto& [k, s] : loader.Sources()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"./tree/agents/.notes.md", "./tree/vaults/keys.yaml"}));

  // Named directly, the same files are classified strictly.
  Loader strict = Make();
  // An empty file is accepted once it is named, because its own name gives the kind. As that name
  // says nothing more, the resource is called after the folder, researcher.
  EXPECT_EQ(LoadError(strict, {"tree/researcher/agent.yaml"}), "");
  EXPECT_EQ(At(strict, "./tree/researcher/agent.yaml").body.at("name").AsString(), "researcher");
  EXPECT_EQ(LoadError(strict, {"tree/vaults/other.yaml"}),
            dir.Join("tree/vaults/other.yaml") +
                ": a vault takes only `display_name` and `metadata`, not `extra`");
}

TEST_F(LoaderTest, LoadErrors) {
  dir.Write("data.yaml", "x: 1\n");
  dir.Write("notes.txt", "x: 1\n");
  dir.Write("agents/list.md", "---\n- a\n---\n");
  dir.Write("agents/open.md", "---\nname: a\n");
  dir.Write("typed.yaml", "type: 3\n");
  dir.Write("Agent.yaml", "type: Agent\n");
  dir.Write("vaults/broken.yaml", "display_name: [\n");
  dir.Write("vaults/body.md", "---\ndisplay_name: V\n---\nsecret body\n");
  // The keys are written b before a, but the message lists them sorted, so its text does not
  // depend on the order in the file.
  dir.Write("vaults/meta.yaml", "display_name: V\nmetadata: {b: 1, a: [x]}\n");
  dir.Write("vaults/keys.yaml", "display_name: V\n$x: 1\nzed: 2\n");
  dir.Write("agents/both.md", "---\nsystem: s\n---\nbody\n");
  dir.Write("skill.yaml", "type: skill\n");
  // A folder with nothing in it loads as no sources and no error, while a pattern that matches
  // nothing is an error.
  std::filesystem::create_directories(dir.Join("empty"));
  std::string d = dir.path();
  struct Case {
    std::string arg, want;
  };
  // A message shows either the path as it was passed, here absolute, or the key relative to the
  // root, starting with "./". The expected texts fix which of the two each fault uses.
  const Case cases[] = {
      {"data.yaml", d + "/data.yaml: cannot tell what kind of resource this is \u2014 add a "
                        "`type:` field (one of skill, environment, memory_store, vault, agent, "
                        "deployment), name the file after its kind (e.g. deployment_data.yaml), "
                        "or move it into a directory named after its kind"},
      {"notes.txt", "./notes.txt: unsupported extension (expected .md, .yml, .yaml or .json)"},
      {"agents/list.md", "parsing ./agents/list.md frontmatter: expected a mapping, got a list"},
      {"agents/open.md", "./agents/open.md: frontmatter opened with \"---\" but never closed"},
      {"typed.yaml", d + "/typed.yaml: `type` must be a string"},
      {"Agent.yaml", d + "/Agent.yaml: unknown type \"Agent\" (expected one of skill, environment, "
                         "memory_store, vault, agent, deployment)"},
      {"vaults/broken.yaml", d + "/vaults/broken.yaml: does not parse as YAML; the detail is "
                                 "withheld because a file in vaults/ may hold secrets"},
      {"vaults/body.md", d + "/vaults/body.md: a vault has no field a markdown body could "
                             "become; keep only the frontmatter, or write it as YAML"},
      {"vaults/meta.yaml",
       d + "/vaults/meta.yaml: a vault's `metadata` values must be strings, unlike `a`, `b`"},
      {"vaults/keys.yaml",
       d + "/vaults/keys.yaml: a vault takes only `display_name` and `metadata`, not `$x`, `zed`"},
      {"agents/both.md", d + "/agents/both.md: has a markdown body and also sets `system`, which "
                             "is what the body becomes in a .md file; keep one"},
      {"skill.yaml", "./skill.yaml: skill resources cannot be declared in a file"},
      {"empty", ""},
      {"missing/*.md", d + "/missing/*.md: no files match"},
      {"[", d + "/[: syntax error in pattern"},
  };
  for (const Case& c : cases) {
    // A new loader for each case keeps sources of an earlier case from affecting the next.
    Loader loader = Make();
    EXPECT_EQ(LoadError(loader, {c.arg}), c.want) << c.arg;
  }
  Loader loader = Make();
  // Bypasses LoadError so that the path stays as written and the message can be seen to begin with
  // it. What follows "stat" comes from the system, so only the start is compared.
  auto missing = loader.Add(ctx, {"nope.md"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("nope.md: stat "));
}

TEST_F(LoaderTest, Includes) {
  dir.Write("agents/a.md",
            "---\ntools:\n  - {name: inline}\n  - tools/*\n  - ../shared/one.yaml\n---\n");
  // A file holding a list is spliced in, so it adds two elements in its place.
  dir.Write("agents/tools/t1.yaml", "- {name: t1}\n- {name: t2}\n");
  // With nothing but a `$comment`, this file adds no element, though the pattern matches it.
  dir.Write("agents/tools/t2.json", "{\"$comment\": \"only\"}");
  dir.Write("agents/tools/readme.md", "# not data\n");
  dir.Write("shared/one.yaml", "name: one\n");
  Loader loader = Make();
  ASSERT_EQ(LoadError(loader, {"agents/a.md"}), "");
  List tools = At(loader, "./agents/a.md").body.at("tools").AsList();
  std::vector<std::string> names;
  for (const Value& t : tools) names.push_back(t.Find("name")->AsString());
  // The order is that of the declaration, with the matches of a pattern standing where the pattern
  // stood.
  EXPECT_EQ(names, (std::vector<std::string>{"inline", "t1", "t2", "one"}));

  dir.Write("agents/tool.yaml", "name: x\n");
  dir.Write("agents/tools/bad.yaml", "- {name: a}\n- b\n");
  dir.Write("agents/tools/doc.md", "text\n");
  struct Case {
    std::string tools, want;
  };
  const Case cases[] = {
      {"tool.yaml",
       "./agents/b.md: `tools`[0]: ./agents/tool.yaml would itself be "
       "read as a resource declaration where it is; move it into a subdirectory "
       "(e.g. ./tools/) or out of the kind directory"},
      {"tools",
       "./agents/b.md: `tools`[0]: \"tools\": is a directory; name the files inside it, "
       "or use a glob"},
      {"tools/doc.md",
       "./agents/b.md: `tools`[0]: ./agents/tools/doc.md: "
       "unsupported extension (expected .yml, .yaml or .json)"},
      {"tools/*.md", "./agents/b.md: `tools`[0]: \"tools/*.md\" matched nothing on disk"},
      {"tools/bad.yaml",
       "./agents/b.md: `tools`[0]: ./agents/tools/bad.yaml: "
       "element 1 is a string; every included element must be a mapping"},
      {"' '", "./agents/b.md: `tools`[0]: empty include path"},
      {"https://x/y.yaml",
       "./agents/b.md: `tools`[0]: \"https://x/y.yaml\": only files in the working tree can be "
       "included"},
  };
  for (const Case& c : cases) {
    // The text goes into the YAML list unquoted, which is why the blank path brings its own
    // quotes; without them it would not be a text of one space.
    dir.Write("agents/b.md", "---\ntools: [" + c.tools + "]\n---\n");
    Loader l = Make();
    EXPECT_EQ(LoadError(l, {"agents/b.md"}), c.want) << c.tools;
  }
  dir.Write("agents/b.md", "---\ntools: tools/t1.yaml\n---\n");
  Loader l = Make();
  EXPECT_EQ(LoadError(l, {"agents/b.md"}), "./agents/b.md: `tools` must be a list, got a string");
}

TEST_F(LoaderTest, ReferencesAndBodies) {
  dir.Write("agents/helper.md", "---\nmodel: m\n---\n");
  // The roster uses the four ways to name an agent: a bare path, an object with a path, an object
  // with an ID, and a bare ID.
  dir.Write("agents/lead.md",
            "---\nmodel: m\nmultiagent:\n  type: coordinator\n  agents:\n"
            "    - helper.md\n    - {path: helper.md, version: latest}\n"
            "    - {type: agent, id: agent_x, version: 7}\n"
            "    - " +
                std::string(kAgentID) + "\n---\n");
  dir.Write("deployments/nightly.yaml",
            "agent: ../agents/lead.md\nenvironment_id: " + std::string(kEnvID) +
                "\nresources:\n  - {path: ../stores/notes.yaml, access: read_only}\n");
  dir.Write("stores/notes.yaml", "type: memory_store\n");
  Loader loader = Make();
  // Only the deployment is named; the other three sources are reached through its references,
  // directly or by way of the lead agent.
  ASSERT_EQ(LoadError(loader, {"deployments/nightly.yaml"}), "");
  auto order = loader.TopoOrder();
  ASSERT_TRUE(order.has_value());
  // Each source comes after those it refers to, so applying in this order has a dependency's ID
  // ready when it is needed.
  EXPECT_EQ(*order, (std::vector<std::string>{"./stores/notes.yaml", "./agents/helper.md",
                                              "./agents/lead.md", "./deployments/nightly.yaml"}));

  // The builder takes the slots that the loader recorded while resolving references, so it has to
  // be made after loading.
  BodyBuilder builder(registry, loader.Slots());
  std::map<std::string, Target> targets;
  // Stands for a helper that already exists, with ID agent_h at version 3; the lead's path
  // references are replaced from it.
  targets["./agents/helper.md"] = {"agent", "agent_h", Value(3), false, true, true};
  auto lead = builder.Build(At(loader, "./agents/lead.md"), targets);
  ASSERT_TRUE(lead.has_value()) << lead.error().message();
  EXPECT_FALSE(lead->unresolved);
  const List& agents = lead->body.Get().at("multiagent").Find("agents")->AsList();
  ASSERT_EQ(agents.size(), 4u);
  // A bare path pins the version the target has, 3, while `version: latest` on the next element
  // leaves the version out of the body.
  EXPECT_EQ(
      agents[0],
      Value(Object{{"type", Value("agent")}, {"id", Value("agent_h")}, {"version", Value(3)}}));
  EXPECT_EQ(agents[1], Value(Object{{"type", Value("agent")}, {"id", Value("agent_h")}}));
  EXPECT_EQ(agents[2].Find("id")->AsString(), "agent_x");
  // A bare ID in the roster is widened to an object with that `id`, so the elements have one
  // shape.
  EXPECT_EQ(agents[3].Find("id")->AsString(), kAgentID);
  EXPECT_EQ(lead->body.Get().at("multiagent").Find("type")->AsString(), "coordinator");

  // The lead has no ID yet. The deployment can still be built: kKnownAfterApply takes the place of
  // the ID, and `unresolved` tells the caller that the body is not final.
  targets["./agents/lead.md"] = {"agent", "", std::nullopt, false, true, false};  // created later
  targets["./stores/notes.yaml"] = {"memory_store", "memstore_n", std::nullopt, false, false, true};
  auto depl = builder.Build(At(loader, "./deployments/nightly.yaml"), targets);
  ASSERT_TRUE(depl.has_value()) << depl.error().message();
  EXPECT_TRUE(depl->unresolved);
  EXPECT_EQ(depl->body.Get().at("agent").Find("id")->AsString(), kKnownAfterApply);
  // This field is sent as a plain text, so unlike the roster's IDs it is not widened to an object.
  EXPECT_EQ(depl->body.Get().at("environment_id").AsString(), kEnvID);
  // `path` is replaced by the type and the ID member that suits a memory store, and the key
  // written beside it, `access`, is kept.
  EXPECT_EQ(depl->body.Get().at("resources").AsList()[0],
            Value(Object{{"type", Value("memory_store")},
                         {"memory_store_id", Value("memstore_n")},
                         {"access", Value("read_only")}}));
  // The path is marked sensitive even though this file sets no token.
  EXPECT_TRUE(depl->sensitive.contains("resources[].authorization_token"));
  // The source's body still holds what the file wrote.
  EXPECT_EQ(At(loader, "./deployments/nightly.yaml").body.at("agent").AsString(),
            "../agents/lead.md");
}

TEST_F(LoaderTest, ReferenceErrors) {
  dir.Write("agents/a.md", "---\nmultiagent: {agents: [b.md]}\n---\n");
  dir.Write("agents/b.md", "---\nmultiagent: {agents: [a.md]}\n---\n");
  dir.Write("agents/self.md", "---\nmultiagent: {agents: [self.md]}\n---\n");
  dir.Write("environments/prod.yaml", "name: prod\n");
  dir.Write("two/x.yaml", "type: agent\n");
  dir.Write("two/y.yaml", "type: agent\n");
  Loader cyc = Make();
  // Two files that refer to each other load without error, because each is read once; the cycle
  // shows only when an order is asked for.
  ASSERT_EQ(LoadError(cyc, {"agents/a.md", "environments/prod.yaml"}), "");
  auto order = cyc.TopoOrder();
  ASSERT_FALSE(order.has_value());
  EXPECT_EQ(order.error().message(),
            "reference cycle: ./agents/a.md \u2192 ./agents/b.md \u2192 ./agents/a.md");

  struct Case {
    std::string file, text, want;
  };
  // A fault in how a reference is written is reported with its index, `agent`[0], even where the
  // field takes a single value; a fault in what it leads to names the field alone.
  const Case cases[] = {
      {"agents/self.md", "",
       "./agents/self.md: `multiagent.agents`: a resource cannot reference itself by path; "
       "write the API's own self-reference form instead"},
      {"deployments/d.yaml", "agent: ../environments/prod.yaml\n",
       "./deployments/d.yaml: `agent`: ./environments/prod.yaml is a environment, but this "
       "field takes one of: agent"},
      {"deployments/d.yaml", std::string("environment_id: ") + kAgentID + "\n",
       "./deployments/d.yaml: `environment_id`: " + std::string(kAgentID) +
           " is a agent, but this field takes one of: environment"},
      {"deployments/d.yaml", "agent: 5\n",
       "./deployments/d.yaml: `agent`[0]: expected a path, URL, ID or object, got a number"},
      {"deployments/d.yaml", "agent: {path: ../agents/b.md, version: 3}\n",
       "./deployments/d.yaml: `agent`[0]: `version` alongside `path` may only be \"latest\"; to "
       "pin an exact version, reference the resource by ID instead"},
      {"deployments/d.yaml", "agent: {path: 7}\n",
       "./deployments/d.yaml: `agent`[0]: `path` must be a string, got a number"},
      {"deployments/d.yaml", "agent: '  '\n", "./deployments/d.yaml: `agent`[0]: empty reference"},
      {"deployments/d.yaml", "vault_ids: vlt_x\n",
       "./deployments/d.yaml: `vault_ids` must be a list, got a string"},
      {"deployments/d.yaml", "agent: https://example.test/x\n",
       "./deployments/d.yaml: `agent`: https://example.test/x: remote resources are not "
       "available here"},
      {"deployments/d.yaml", "agent: ../none/*.md\n",
       "./deployments/d.yaml: `agent`: \"../none/*.md\" matched nothing on disk"},
      {"deployments/d.yaml", std::string("environment_id: {path: ") + kEnvID + ", note: x}\n",
       "./deployments/d.yaml: `environment_id`: this reference is sent as a bare ID, so it "
       "cannot carry extra keys (note)"},
  };
  for (const Case& c : cases) {
    // An empty text means that the file written at the top of the test is used as it stands.
    if (!c.text.empty()) dir.Write(c.file, c.text);
    Loader loader = Make();
    EXPECT_EQ(LoadError(loader, {c.file}), c.want) << c.text;
  }

  // Faults that show when the body is built from the targets.
  const Case at_build[] = {
      {"deployments/d.yaml", "agent: ../two/*.yaml\n",
       "./deployments/d.yaml: `agent` resolved to 2 values but takes exactly one"},
      {"deployments/d.yaml", "agent: {path: ../two/x.yaml, type: agent}\n",
       "./deployments/d.yaml: `agent`: `type` is filled in from `path` and cannot also be set by "
       "hand"},
      {"deployments/d.yaml", "environment_id: {path: ../environments/prod.yaml, note: x}\n",
       "./deployments/d.yaml: `environment_id`: this reference is sent as a bare ID, so it "
       "cannot carry extra keys (note)"},
  };
  // The targets have IDs so that a build cannot stop at an unknown resource before it reaches the
  // fault under test.
  std::map<std::string, Target> targets;
  targets["./two/x.yaml"] = {"agent", "agent_x", Value(1), false, true, true};
  targets["./two/y.yaml"] = {"agent", "agent_y", Value(1), false, true, true};
  targets["./environments/prod.yaml"] = {"environment", "env_p", std::nullopt, false, false, true};
  for (const Case& c : at_build) {
    dir.Write(c.file, c.text);
    Loader loader = Make();
    // Loading has to succeed here. The extra key `note` beside a path is found only at build time,
    // whereas the same key beside a literal ID already failed while loading above.
    ASSERT_EQ(LoadError(loader, {c.file}), "") << c.text;
    auto built = BodyBuilder(registry, loader.Slots()).Build(At(loader, "./" + c.file), targets);
    ASSERT_FALSE(built.has_value()) << c.text;
    EXPECT_EQ(built.error().message(), c.want);
  }
}

// A fetcher that serves one prepared folder as the remote source.
class LocalFetcher : public URLFetcher {
 public:
  explicit LocalFetcher(std::string dir) : dir_(std::move(dir)) {}
  base::Result<FetchedURL> Fetch(const base::Context&, std::string_view,
                                 const URLPin& pin) override {
    // Records the pin it was asked for but answers with one of its own, so a test can tell the
    // requested revision from the reported one.
    ++calls;
    last_pin = pin;
    return FetchedURL{dir_, URLPin{std::string(40, 'a'), "skills/pdf"}, dir_};
  }
  int calls = 0;
  URLPin last_pin;

 private:
  std::string dir_;
};

TEST_F(LoaderTest, RemoteSourcesLoadOnceAtTheirPin) {
  dir.Write("cache/pdf/SKILL.md", "---\nname: pdf\n---\n");
  // Both agents refer to this same URL, which is what makes the single fetch below meaningful.
  const std::string url = "https://code.example/o/r/tree/main/skills/pdf";
  dir.Write("agents/a.md", "---\nskills: [" + url + "]\n---\n");
  dir.Write("agents/b.md", "---\nskills: [" + url + "]\n---\n");
  LocalFetcher fetcher(dir.Join("cache/pdf"));
  Loader loader = Make(&fetcher);
  // Pins have to be given before Add, since that is when the fetch happens.
  loader.Pin({{url, URLPin{std::string(40, 'b'), "skills/pdf"}}});
  ASSERT_EQ(LoadError(loader, {"agents/a.md", "agents/b.md"}), "");
  EXPECT_EQ(fetcher.calls, 1);
  EXPECT_EQ(fetcher.last_pin.revision, std::string(40, 'b'));
  // A remote source has no path in the tree, so its URL serves as its key.
  const Source& remote = At(loader, url);
  EXPECT_EQ(remote.kind, "skill");
  // The source keeps the revision the fetcher reported, forty a's, not the forty b's it was pinned
  // to.
  EXPECT_EQ(remote.pin.revision, std::string(40, 'a'));
  EXPECT_EQ(remote.source_root, dir.Join("cache/pdf"));
  EXPECT_EQ(loader.Dependencies("./agents/a.md"), std::vector<std::string>{url});
}

// Includes of a source with a source root stay inside it.
TEST_F(LoaderTest, IncludesOfARemoteTreeStayInside) {
  // A kind of the test's own whose "tools" field takes includes, loaded from a folder.
  class ToolFolders : public FirstPartySchema {
   public:
    // Only a file with a `uses` member becomes a "user"; anything else is left to the usual rules.
    base::Result<Kind> Classify(Candidate& c, bool scanning) const override {
      if (c.fields && c.fields->contains("uses")) return Kind("user");
      return FirstPartySchema::Classify(c, scanning);
    }
    // The kind is returned either way, and the second value says whether the folder really is such
    // a resource.
    std::pair<Kind, bool> IsResourceDir(const std::string& folder) const override {
      return {"toolset", std::filesystem::exists(folder + "/TOOLS.yaml")};
    }
    base::Result<DirResource> LoadDir(const std::string& folder) const override {
      KIV_ASSIGN_OR_RETURN(auto text, base::ReadFile(folder + "/TOOLS.yaml"));
      KIV_ASSIGN_OR_RETURN(auto body, ParseYAMLMap(text, "tools"));
      // The null is the payload: this kind consists of its body alone and has no files to send.
      return DirResource{"toolset", std::move(body), nullptr};
    }
  };
  KindRules toolset;
  toolset.kind = "toolset";
  Field include;
  include.include = true;
  toolset.fields = {{"tools", include}};
  KindRules user;
  user.kind = "user";
  Field ref;
  ref.ref = Ref{{"toolset"}, false, nullptr};
  user.fields = {{"uses", ref}};
  // Reads the fields without a check, which holds because Classify gives this kind only to
  // candidates that have them.
  user.build = [](Candidate& c) -> base::Result<Object> { return *c.fields; };
  Registry reg(std::make_shared<ToolFolders>(), {toolset, user});

  dir.Write("secret.yaml", "name: leaked\n");
  dir.Write("remote/inside/t.yaml", "name: fine\n");
  // The link's own name lies inside the remote folder while its target does not, so a check on the
  // path's text alone would let it through.
  std::filesystem::create_symlink(dir.Join("secret.yaml"), dir.Join("remote/link.yaml"));
  struct Case {
    std::string include;
    bool ok;
  };
  // One include that stays inside, then three ways out: a parent path, an absolute path and a
  // link.
  const Case cases[] = {
      {"inside/t.yaml", true},
      {"../secret.yaml", false},
      {dir.Join("secret.yaml"), false},
      {"link.yaml", false},
  };
  for (const Case& c : cases) {
    dir.Write("remote/TOOLS.yaml", "tools: ['" + c.include + "']\n");
    dir.Write("user.yaml", "type: user\nuses: https://code.example/o/r\n");
    LocalFetcher fetcher(dir.Join("remote"));
    // Built by hand instead of with Make, because it needs the registry with the test's own kinds.
    Loader loader(reg, dir.path(), &fetcher);
    auto got = loader.Add(ctx, {dir.Join("user.yaml")});
    EXPECT_EQ(got.has_value(), c.ok) << c.include << (got ? "" : got.error().message());
    if (!c.ok) {
      // Also checks the reason, so that an include failing for some other cause, such as a missing
      // file, does not count as a pass.
      EXPECT_NE(got.error().message().find("an include in a remote source must stay inside "
                                           "that source"),
                std::string::npos)
          << got.error().message();
    }
  }
}

TEST_F(LoaderTest, DiscoverAndTrackedKeys) {
  dir.Write("deployments/d.yaml", "agent: agent_0123456789abcdefghijklmn\n");
  dir.Write("agents/z.md", "---\nmodel: m\n---\n");
  dir.Write("agents/b.md", "---\nmodel: m\n---\n");
  dir.Write("README.md", "# hi\n");
  Loader loader = Make();
  ASSERT_EQ(LoadError(loader, {"agents/b.md"}), "");
  // Discover reports what could be declared but is not loaded yet: b.md is missing from the result
  // because it was added above, and README.md because it is no resource.
  DiscoverResult found = loader.Discover(dir.path());
  EXPECT_FALSE(found.error.has_value());
  EXPECT_EQ(found.found, (std::vector<Found>{{"./agents/z.md", "agent"},
                                             {"./deployments/d.yaml", "deployment"}}));
  // Keys remembered from before may have lost their file. Here a missing file and a URL with no
  // fetcher are passed over, while Add fails on a missing path.
  auto ok = loader.AddKeys(ctx, {"./agents/z.md", "./gone.md", "https://code.example/x"});
  EXPECT_TRUE(ok.has_value());
  EXPECT_TRUE(loader.Sources().contains("./agents/z.md"));
}

}  // namespace
}  // namespace kiv::apply
