/*
 * Runs the planner and the applier end to end against an in-memory client and a lockfile in a
 * temporary folder. A typical test writes source files, loads the lockfile, feeds its keys to a
 * loader, makes a plan and hands it to an applier, then compares the recorded client calls, the
 * reported verbs and the lockfile left on disk. The lockfile object is shared by planner and
 * applier, so it has to outlive both. Plans are made before any write, and the server's state is
 * set up before planning because the planner reads it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "apply/applier.h"
#include "apply/canonical.h"
#include "apply/kinds.h"
#include "apply/loader.h"
#include "apply/lockfile.h"
#include "apply/plan.h"
#include "temp_dir.h"

namespace kiv::apply {
namespace {

// Bad JSON fails the test but still yields an empty object, so the caller can carry on.
Object JSON(std::string_view text) {
  base::Result<Value> v = json::ParseJSON(text);
  EXPECT_TRUE(v) << text;
  return v ? v->AsObject() : Object{};
}

// The service as a table of objects by id; every call is recorded as "verb kind id".
class FakeClient : public Client {
 public:
  std::map<std::string, Object> objects;       // what Get returns, by id
  std::map<Kind, Object> created;              // what Create returns, by kind
  // Create looks up the kind, since a new resource has no id yet; Update looks up the id.
  std::map<std::string, std::string> failing;  // id or kind: the error of its write
  std::vector<std::string> calls;
  // Create, Destroy and Update each add one entry, Destroy an empty one. Get adds to calls only,
  // so the indexes of the two lists do not match once a read has happened.
  std::vector<Object> bodies;
  // Get waits until this many reads are in flight (or no more can start), to show the bound.
  size_t meet = 0;
  // Must equal the number of reads the run will make whenever meet is above zero. It releases the
  // reads still waiting at the end, when no further one can arrive to reach the bound.
  size_t expected_reads = 0;

  base::Result<Object> Create(const base::Context&, const Kind& kind, const Request& req) override {
    // Recorded before the failure check, so the body of a refused write can still be inspected.
    Record("create " + kind, req.body);
    if (failing.contains(kind)) return base::Fail(failing[kind]);
    return created[kind];
  }
  base::Status Destroy(const base::Context&, const Kind& kind, const std::string& id) override {
    Record("destroy " + kind + " " + id, {});
    // The object stays in the table after a successful call; only an id that was never there
    // reports not found.
    if (!objects.contains(id)) return std::unexpected(ErrNotFound());
    return {};
  }
  base::Result<Object> Get(const base::Context&, const Kind& kind, const std::string& id) override {
    std::unique_lock lock(mu_);
    calls.push_back("get " + kind + " " + id);
    ++started_;
    max_in_flight = std::max(max_in_flight, ++in_flight_);
    cv_.notify_all();
    // With meet at 0 the condition holds at once and nothing waits. With meet 2 and five reads,
    // the first waits, while the second sees two in flight and leaves without giving up the lock.
    // The first may then wake to a count of one and wait again, until the fifth read starts and
    // the other half of the condition lets it go. The planner's concurrency has to be at least
    // meet for the count to be reached.
    cv_.wait(lock, [&] { return in_flight_ >= meet || started_ >= expected_reads; });
    --in_flight_;
    if (!objects.contains(id)) return std::unexpected(ErrNotFound());
    return objects[id];
  }
  base::Result<Object> Update(const base::Context&, const Kind& kind, const std::string& id,
                              const Request& req) override {
    Record("update " + kind + " " + id, req.body);
    if (failing.contains(id)) return base::Fail(failing[id]);
    return objects[id];
  }
  size_t max_in_flight = 0;

 private:
  // Takes the same mutex as Get, so calls and bodies stay in step with each other when writes and
  // reads overlap. Callers must not already hold it.
  void Record(std::string call, Object body) {
    std::lock_guard lock(mu_);
    calls.push_back(std::move(call));
    bodies.push_back(std::move(body));
  }
  std::mutex mu_;
  std::condition_variable cv_;
  size_t in_flight_ = 0;
  size_t started_ = 0;
};

class PlanApplyTest : public ::testing::Test {
 protected:
  Registry registry = FirstPartyRegistry();
  TempDir dir;
  FakeClient client;
  base::Context ctx = base::Context::Background();

  // Empty text leaves the file on disk as it is, so a second call with no argument reads back what
  // an applier saved. With no file there at all, the load still succeeds.
  Lockfile Lock(const std::string& text = "") {
    if (!text.empty()) dir.Write("vorune-lock.json", text);
    base::Result<Lockfile> lock = Lockfile::Load(registry, dir.Join("vorune-lock.json"));
    EXPECT_TRUE(lock);
    return std::move(*lock);
  }
  // Loads the relative paths and the lockfile's keys.
  Loader Load(const Lockfile& lock, std::vector<std::string> paths) {
    Loader loader(registry, dir.path(), nullptr);
    for (std::string& p : paths) p = dir.Join(p);
    EXPECT_TRUE(loader.Add(ctx, paths));
    // Tracked keys are added as well as the named paths, so a test can pass no paths and still
    // load its tracked files. A key whose file does not exist is no error here; the prune test
    // depends on that.
    EXPECT_TRUE(loader.AddKeys(ctx, lock.Keys()));
    return loader;
  }
  // The extra text is pasted in after the hash, so it has to begin with its own comma, as in ",
  // \"version\": \"v1\"".
  static std::string Entry(const std::string& key, const std::string& kind, const std::string& id,
                           const std::string& extra = "") {
    return "\"" + key + "\": {\"kind\": \"" + kind + "\", \"id\": \"" + id +
           "\", \"hash\": \"old\"" + extra + "}";
  }
  static std::string LockText(const std::vector<std::string>& entries) {
    std::string joined;
    for (const std::string& e : entries) joined += (joined.empty() ? "" : ", ") + e;
    return "{\"version\": 1, \"resources\": {" + joined + "}}";
  }
};

TEST_F(PlanApplyTest, ReadsAreBoundedAndEveryTrackedResourceIsRead) {
  std::vector<std::string> entries;
  // Five tracked files, a to e, each with a server object of the same name. Five reads against a
  // bound of two is enough to show both that reads overlap and that they never exceed the bound.
  for (char c = 'a'; c <= 'e'; ++c) {
    std::string name(1, c);
    dir.Write("environments/" + name + ".yaml", "name: " + name + "\n");
    entries.push_back(Entry("./environments/" + name + ".yaml", "environment", "env_" + name));
    client.objects["env_" + name] = JSON("{\"name\": \"" + name + "\"}");
  }
  Lockfile lock = Lock(LockText(entries));
  Loader loader = Load(lock, {});
  client.meet = 2;
  client.expected_reads = 5;
  Planner planner(registry, client, lock);
  planner.concurrency = 2;
  auto plan = planner.MakePlan(ctx, loader);
  ASSERT_TRUE(plan) << plan.error().message();
  // One call per tracked resource and nothing else: planning reads but does not write.
  EXPECT_EQ(client.calls.size(), 5u);
  EXPECT_EQ(client.max_in_flight, 2u);
}

TEST_F(PlanApplyTest, BlockedChanges) {
  dir.Write("environments/kind.yaml", "name: k\n");
  dir.Write("environments/archived.yaml", "name: a\n");
  dir.Write("skills/pdf/SKILL.md", "---\nname: pdf\n---\nUse it.\n");
  // Each entry is set up for a different obstacle: a file whose kind no longer matches the
  // lockfile, a resource archived on the server, and a skill whose name on the server differs from
  // the one in its file.
  Lockfile lock = Lock(LockText({
      Entry("./environments/kind.yaml", "vault", "vlt_1"),
      Entry("./environments/archived.yaml", "environment", "env_1"),
      Entry("./skills/pdf", "skill", "skill_1", ", \"version\": \"v1\", \"stamp\": \"v1\""),
  }));
  client.objects["vlt_1"] = JSON("{}");
  client.objects["env_1"] = JSON("{\"name\": \"a\", \"archived_at\": \"2024-01-01\"}");
  client.objects["skill_1"] = JSON("{\"name\": \"old\", \"latest_version_id\": \"v1\"}");
  Loader loader = Load(lock, {});
  struct Case {
    std::string key;
    bool force;
    std::string blocked;  // "" when the change may go ahead
    std::string action;
  };
  // Force lifts only the archived block, turning it into a plain create. A changed immutable field
  // stays blocked even with force. A blocked change still carries the action it would have taken.
  const Case cases[] = {
      {"./environments/kind.yaml", false,
       "this file was a vault (vlt_1) and is now a environment; remove it, apply with --prune, "
       "then add it back",
       "create"},
      {"./environments/archived.yaml", false,
       "env_1 is archived and cannot be revived; re-run with --force to create a replacement, or "
       "remove ./environments/archived.yaml from vorune-lock.json if it is gone for good",
       "create"},
      {"./environments/archived.yaml", true, "", "create"},
      {"./skills/pdf", true,
       "name cannot be changed after the resource is created; delete ./skills/pdf and apply again "
       "to replace it",
       "update"},
  };
  for (const Case& c : cases) {
    // Two cases share a key, so the trace adds the flag to tell them apart.
    SCOPED_TRACE(c.key + (c.force ? " --force" : ""));
    Planner planner(registry, client, lock);
    planner.force = c.force;
    auto plan = planner.MakePlan(ctx, loader);
    ASSERT_TRUE(plan) << plan.error().message();
    const Change* change = nullptr;
    // Every plan covers all three resources, so the one under test is picked by key. The pointer
    // belongs to the plan and is valid only while the plan lives.
    for (const auto& ch : (*plan)->changes) {
      if (ch->key == c.key) change = ch.get();
    }
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->action, c.action);
    EXPECT_EQ(change->blocked ? change->blocked->message() : "", c.blocked);
  }
}

TEST_F(PlanApplyTest, PruneRemovesDependentsFirstAndKeepsOthersWithAWarning) {
  // Neither source file is written, so both entries are tracked but not loaded. Only the agent
  // gets a server object, which leaves the environment to be reported as missing when it is
  // destroyed.
  Lockfile lock = Lock(LockText({Entry("./environments/e.yaml", "environment", "env_1"),
                                 Entry("./agents/a.md", "agent", "agent_1")}));
  client.objects["agent_1"] = JSON("{}");
  Loader loader = Load(lock, {});
  {
    // Without prune the plan changes nothing and warns once for each of the two entries.
    Planner planner(registry, client, lock);
    auto plan = planner.MakePlan(ctx, loader);
    ASSERT_TRUE(plan);
    EXPECT_TRUE((*plan)->changes.empty());
    ASSERT_EQ((*plan)->warnings.size(), 2u);
    EXPECT_EQ((*plan)->warnings[0],
              "./agents/a.md is in the lockfile but was not loaded this run; pass --prune to "
              "remove it, or name it on the command line to keep it tracked");
  }
  Planner planner(registry, client, lock);
  planner.prune = true;
  auto plan = planner.MakePlan(ctx, loader);
  ASSERT_TRUE(plan);
  ASSERT_EQ((*plan)->changes.size(), 2u);
  // The agent goes before the environment, the reverse of the registry's order, in which
  // environments precede agents.
  EXPECT_EQ((*plan)->changes[0]->key, "./agents/a.md");
  EXPECT_EQ((*plan)->changes[1]->key, "./environments/e.yaml");

  std::vector<std::string> verbs;
  Applier applier(client, lock,
                  [&](const Change&, const std::string& id, const std::string& verb,
                      const base::Error*) { verbs.push_back(id + " " + verb); });
  ApplyOutcome outcome = applier.Apply(ctx, **plan);
  ASSERT_FALSE(outcome.error) << outcome.error->message();
  EXPECT_EQ(verbs, (std::vector<std::string>{"agent_1 archived", "env_1 already gone"}));
  // A resource that is already gone counts as destroyed too, and its entry leaves the lockfile
  // like the other, so the file ends with no resources.
  EXPECT_EQ(outcome.result->destroyed, 2);
  EXPECT_EQ(dir.Read("vorune-lock.json"), "{\n  \"version\": 1,\n  \"resources\": {}\n}\n");
}

TEST_F(PlanApplyTest, AFailureStopsTheRunAndKeepsWhatWasDone) {
  dir.Write("environments/dev.yaml", "name: dev\n");
  dir.Write("agents/helper.md", "---\nname: helper\nmodel: m1\n---\n");
  dir.Write("deployments/d.yaml", "name: d\nagent: ../agents/helper.md\n");
  Lockfile lock = Lock();
  // The agent's file is not named here. It enters the run only through the deployment's reference
  // to it, and is created before the deployment that needs its id.
  Loader loader = Load(lock, {"environments/dev.yaml", "deployments/d.yaml"});
  client.created["environment"] = JSON("{\"id\": \"env_1\", \"updated_at\": \"t1\"}");
  client.created["agent"] = JSON("{\"id\": \"agent_1\", \"version\": 7}");
  client.failing["deployment"] = "quota reached";
  Planner planner(registry, client, lock);
  auto plan = planner.MakePlan(ctx, loader);
  ASSERT_TRUE(plan) << plan.error().message();

  std::vector<std::string> verbs;
  Applier applier(
      client, lock,
      [&](const Change& c, const std::string&, const std::string& verb, const base::Error* e) {
        verbs.push_back(c.key + " " + verb + (e ? ": " + e->message() : ""));
      });
  // Two creates succeed and the third is refused, so the outcome carries an error and a result
  // together, and callers have to look at both.
  ApplyOutcome outcome = applier.Apply(ctx, **plan);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message(), "./deployments/d.yaml: quota reached");
  EXPECT_EQ(verbs, (std::vector<std::string>{"./environments/dev.yaml created",
                                             "./agents/helper.md created",
                                             "./deployments/d.yaml failed: quota reached"}));
  EXPECT_EQ(outcome.result->created, 2);
  // The deployment's body points at the agent created a moment before, at its version.
  EXPECT_EQ(CanonicalJSON(client.bodies.back().at("agent")).value_or(""),
            "{\"id\":\"agent_1\",\"type\":\"agent\",\"version\":7}");
  // Read again from disk, not taken from the object the applier held, to prove that the two
  // finished creates were saved and the failed deployment was not.
  Lockfile saved = Lock();
  EXPECT_EQ(saved.Keys(),
            (std::vector<std::string>{"./agents/helper.md", "./environments/dev.yaml"}));
  // The lockfile keeps the version as text, "7", although the server sent the number 7 and the
  // deployment's body above carries a number again.
  EXPECT_EQ(saved.Get("./agents/helper.md")->version, "7");
}

TEST_F(PlanApplyTest, AnInterruptedRunStopsBeforeTheNextChangeAndSaves) {
  dir.Write("environments/dev.yaml", "name: dev\n");
  Lockfile lock = Lock();
  lock.FillOrigin({"https://api.example", "org1", "ws1"});
  Loader loader = Load(lock, {"environments/dev.yaml"});
  Planner planner(registry, client, lock);
  auto plan = planner.MakePlan(ctx, loader);
  ASSERT_TRUE(plan);
  // Only the context given to Apply is cancelled, and only after planning with the original one,
  // so the interruption can come from nowhere but the applier.
  auto cancellable = ctx.WithCancel();
  cancellable.cancel();
  Applier applier(client, lock);
  ApplyOutcome outcome = applier.Apply(cancellable.context, **plan);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message(), "interrupted");
  // Covers planning as well: a new file with no lockfile entry has nothing on the server to read.
  EXPECT_TRUE(client.calls.empty());
  // The origin was filled in only in memory, so finding it in the file shows that the lockfile is
  // written even when no change was made.
  EXPECT_NE(dir.Read("vorune-lock.json").find("\"organization_id\": \"org1\""), std::string::npos);
}

TEST_F(PlanApplyTest, AnUpdateNeedsTheServersVersion) {
  dir.Write("agents/helper.md", "---\nname: helper\nmodel: m2\n---\n");
  Lockfile lock = Lock(LockText({Entry("./agents/helper.md", "agent", "agent_1")}));
  // The object has no version field. Planning still succeeds, and the error appears only when the
  // update is applied.
  client.objects["agent_1"] = JSON("{\"name\": \"helper\", \"model\": {\"id\": \"m1\"}}");
  Loader loader = Load(lock, {});
  Planner planner(registry, client, lock);
  auto plan = planner.MakePlan(ctx, loader);
  ASSERT_TRUE(plan);
  ApplyOutcome outcome = Applier(client, lock).Apply(ctx, **plan);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->message(),
            "./agents/helper.md: cannot update agent_1: the server did not report a current "
            "version, and sending none would skip the concurrent-write check");
  // The one call is the planner's read, so the update was refused before anything was sent.
  EXPECT_EQ(client.calls, std::vector<std::string>{"get agent agent_1"});
}

}  // namespace
}  // namespace kiv::apply
