// The memory stores against the mock service: write outcomes, sends whose outcome was not
// confirmed, the delete cap and modes, files a cut-off tool left missing, and the report of
// unsaved files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>

#include <kiv/base/sha256.h>
#include <kiv/sdk/api_error.h>
#include <kiv/sdk/options.h>
#include <kiv/worker/memory_state.h>
#include <kiv/worker/memory_stores.h>
#include <kiv/worker/memory_task.h>

#include "../base/fail_thread_starts.h"
#include "../mock/mock_process.h"

namespace kiv::worker {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The collection path of store ms1. A memory's own path is this plus "/" and its id, so a prefix
// match on it finds listings and single memories alike.
constexpr char kMemories[] = "/v1/memory_stores/ms1/memories";

std::string Sha(std::string_view s) { return base::HexLower(base::Sha256Of(s)); }

// Pastes its arguments into the JSON unescaped, so they must hold no quotes or backslashes. With
// `full` false the content is left out but its hash stays, which is enough to show that a memory
// changed, though not to what.
std::string Memory(const std::string& id, const std::string& path, const std::string& content,
                   bool full = true) {
  std::string m = R"({"type":"memory","id":")" + id + R"(","path":")" + path +
                  R"(","content_sha256":")" + Sha(content) + "\"";
  if (full) m += R"(,"content":")" + content + "\"";
  return m + "}";
}

// One complete page: the null next_page ends the paging, and no memories give an empty array.
std::string Listing(const std::vector<std::string>& memories) {
  std::string data;
  for (const std::string& m : memories) data += (data.empty() ? "" : ",") + m;
  return R"({"data":[)" + data + R"(],"next_page":null})";
}

// A scripted reply without its method and path. Callers splice those in at the front, either by
// cutting the opening brace with substr(1) or by inserting just after it.
std::string ApiError(int status, const std::string& message) {
  return R"({"status":)" + std::to_string(status) +
         R"(,"body":{"type":"error","error":{"type":"api_error","message":")" + message + "\"}}}";
}

// Runs real stores against the shared mock, in a temporary directory of each test's own. Time is
// `clock_`, which tests move by hand, and log lines are kept for counting. A test calls Mount
// before it uses `stores_`.
class MemoryStoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mock_.ok());
    // The mock process is shared between tests, so replies and seen requests of an earlier one
    // must not count in this one.
    ASSERT_TRUE(mock_.Reset());
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/kiv-memory-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The stores go first: their logger and clock point into this fixture, and the folder they
    // work on is removed next.
    stores_.reset();
    fs::remove_all(dir_);
  }

  // Mounts store ms1 at <dir>/memory/m with the server's `memories` (id, path, content).
  void Mount(const std::vector<std::array<std::string, 3>>& memories,
             MemoryDeleteMode mode = MemoryDeleteMode::kPropagate) {
    std::vector<std::string> listed;
    for (const auto& [id, path, content] : memories) listed.push_back(Memory(id, path, content));
    // Scripted for one use, for the download; a later listing of the same path is then answered by
    // what ServerHolds scripts.
    Script(R"([{"method":"GET","path":")" + std::string(kMemories) + R"(","once":true,"body":)" +
           Listing(listed) + "}]");
    // Without retries one send is one request, so the tests can count requests exactly.
    sdk::Client client =
        sdk::NewClient({sdk::WithoutEnvironmentDefaults(), sdk::option::WithBaseURL(mock_.url()),
                        sdk::option::WithAPIKey("sk-test"), sdk::option::WithMaxRetries(0)});
    // A sync may work on helper threads, so the sink takes the lock before it adds a line.
    Logger log(LogFormat::kText, Level::kDebug, [this](std::string_view line) {
      std::lock_guard lock(mu_);
      logs_.emplace_back(line);
    });
    // A zero interval selects the default, which the tests below take to be 15 seconds.
    stores_ = std::make_unique<SessionMemoryStores>(client, dir_, Duration::zero(), mode,
                                                    sdk::RequestOptions{}, log);
    // Replaced before the download, so the time of the first sync is also reckoned on `clock_`.
    // The lambda reads the field on each call, so adding to it is enough to make a sync due.
    stores_->now = [this] { return clock_; };
    // The resource's name, "m", becomes the last part of the path that Folder returns.
    json::Document session = json::Document::Parse(
        R"({"resources":[{"type":"memory_store","memory_store_id":"ms1","name":"m"}]})");
    ASSERT_TRUE(stores_->Download(ctx_, session.root()));
  }

  void Script(const std::string& replies) { ASSERT_TRUE(mock_.Script(replies)); }
  // What the server lists from now on (the basic view).
  void ServerHolds(const std::vector<std::array<std::string, 3>>& memories) {
    std::vector<std::string> listed;
    for (const auto& [id, path, content] : memories) {
      // The listing carries hashes only, so a test that expects changed content to be pulled must
      // also script the GET of that memory.
      listed.push_back(Memory(id, path, content, false));
    }
    Script(R"([{"method":"GET","path":")" + std::string(kMemories) + R"(","body":)" +
           Listing(listed) + "}]");
  }

  std::string Folder() const { return dir_ + "/memory/m"; }
  // A file that cannot be opened reads as empty; where absence matters the tests ask fs::exists.
  std::string Read(const std::string& rel) const {
    std::ifstream f(Folder() + "/" + rel);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Writes straight to the disk, past the stores, as a tool does that changes a file by itself.
  void WriteLocal(const std::string& rel, const std::string& content) const {
    std::ofstream(Folder() + "/" + rel) << content;
  }
  // Requests since the mock's last Reset, in the order it gives them. The path is matched by
  // prefix, so kMemories with GET counts both listings and pulls.
  std::vector<mock::SeenRequest> Seen(std::string_view method, std::string_view prefix) {
    std::vector<mock::SeenRequest> out;
    for (auto& r : mock_.SeenRequests()) {
      if (r.method == method && r.path.starts_with(prefix)) out.push_back(r);
    }
    return out;
  }
  // Counts lines that hold the text, not occurrences: a line with it twice counts once.
  int Logged(std::string_view text) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const std::string& l : logs_) n += l.find(text) != std::string::npos;
    return n;
  }

  mock::MockProcess& mock_ = mock::MockProcess::Shared();
  base::Context ctx_ = base::Context::Background();
  std::string dir_;
  std::unique_ptr<SessionMemoryStores> stores_;
  // Starts at the real time, then moves only when a test adds to it.
  SessionMemoryStores::Clock::time_point clock_ = SessionMemoryStores::Clock::now();
  // Guards `logs_` against a sink called from another thread.
  std::mutex mu_;
  std::vector<std::string> logs_;
};

TEST_F(MemoryStoresTest, NewStoresCheckTheIntervalAndAFailedMountNamesItsStore) {
  sdk::Client client =
      sdk::NewClient({sdk::WithoutEnvironmentDefaults(), sdk::option::WithBaseURL(mock_.url()),
                      sdk::option::WithAPIKey("sk-test"), sdk::option::WithMaxRetries(0)});
  // Two seconds is under the minimum and is refused when the stores are made; the zero below is no
  // short interval but the default, and passes.
  auto refused =
      NewSessionMemoryStores(client, dir_, seconds(2), MemoryDeleteMode::kPropagate, {}, Logger());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("at least 5s"), std::string::npos);

  auto stores = NewSessionMemoryStores(client, dir_, Duration::zero(), MemoryDeleteMode::kPropagate,
                                       {}, Logger());
  ASSERT_TRUE(stores);
  // substr(1) drops the reply's opening brace, so its status and body join the method and path in
  // one object.
  Script(R"([{"method":"GET","path":")" + std::string(kMemories) + R"(",)" +
         ApiError(404, "no such store").substr(1) + "]");
  json::Document session = json::Document::Parse(
      R"({"resources":[{"type":"memory_store","memory_store_id":"ms1","name":"m"}]})");
  auto mounted = (*stores)->Download(ctx_, session.root());
  ASSERT_FALSE(mounted);
  const SessionMemoryError* failed = mounted.error().As<SessionMemoryError>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->memory_store_id, "ms1");
  EXPECT_TRUE(failed->err.Is<sdk::ApiError>());
  // The text names the store before its cause, which stays reachable.
  EXPECT_EQ(mounted.error().message(), "memory store ms1: " + failed->err.message());
  EXPECT_TRUE(mounted.error().Is<sdk::ApiError>());
}

// WriteFile yields true when the store took the write, false when the path is not the store's, and
// an error otherwise. The local file takes the new content only once the server is known to hold
// it, so in the failing cases it must still read A.
TEST_F(MemoryStoresTest, WriteOutcomes) {
  const std::string not_saved = "not saved to memory, so the change was not made: ";
  struct Case {
    const char* name;
    std::string update_reply;      // the answer to the update, empty: none expected
    // Holds content, not a hash; ServerHolds derives the hash. After a 409 it decides the outcome:
    // B is what was to be written, so the write counts as saved, while C is someone else's change
    // and the write fails.
    std::string server_sha_after;  // what a listing shows after the update
    // What the caller believes the file holds. "X" differs from the actual "A", so that write is
    // refused; nullopt skips the comparison.
    std::optional<std::string> previous;
    std::string error;  // empty: handled without error
    std::string file_after;
  } cases[] = {
      {"saved", R"({"status":200,"body":)" + Memory("mem_a", "/a.md", "B", false) + "}", "B", "A",
       "", "B"},
      {"based on stale content", "", "A", "X",
       not_saved + "the file changed in the meantime. Read it again before you retry.", "A"},
      {"409, server holds it already", ApiError(409, "changed"), "B", "A", "", "B"},
      {"409, server holds other content", ApiError(409, "changed"), "C", "A",
       not_saved + "changed. Read the file again before you retry.", "A"},
      {"client error", ApiError(422, "bad"), "A", std::nullopt, not_saved + "bad", "A"},
      {"server error", ApiError(500, "busy"), "A", std::nullopt,
       "the memory store did not confirm the change, so read the file again before you retry: "
       "busy",
       "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(mock_.Reset());
    // Each case needs fresh stores and a fresh folder, or the B saved by one case would be the
    // starting content of the next.
    stores_.reset();
    fs::remove_all(Folder());
    Mount({{"mem_a", "/a.md", "A"}});
    if (!c.update_reply.empty()) {
      std::string r = c.update_reply;
      // Position 1 is just after the opening brace: {"status":409,...} becomes
      // {"method":"POST","path":...,"status":409,...}.
      r.insert(1, R"("method":"POST","path":")" + std::string(kMemories) + R"(/mem_a",)");
      Script("[" + r + "]");
    }
    ServerHolds({{"mem_a", "/a.md", c.server_sha_after}});
    auto handled = stores_->WriteFile(ctx_, Folder() + "/a.md", "B", c.previous);
    if (c.error.empty()) {
      ASSERT_TRUE(handled) << handled.error().message();
      EXPECT_TRUE(*handled);
    } else {
      ASSERT_FALSE(handled);
      EXPECT_EQ(handled.error().message(), c.error);
    }
    EXPECT_EQ(Read("a.md"), c.file_after);
    auto updates = Seen("POST", std::string(kMemories) + "/mem_a");
    // The stale case expects no update at all: it is refused before anything is sent.
    ASSERT_EQ(updates.size(), c.update_reply.empty() ? 0u : 1u);
    if (!updates.empty()) {
      // The update is conditional on the hash of A, the content before the write. That holds even
      // for the cases that pass no `previous`, so a change on the server cannot be overwritten
      // unnoticed.
      EXPECT_EQ(updates[0].body, R"({"content":"B","precondition":{"content_sha256":")" + Sha("A") +
                                     R"(","type":"content_sha256"}})");
    }
  }
  // A path in no memory folder is the tool's to write.
  auto outside = stores_->WriteFile(ctx_, dir_ + "/other.md", "x", std::nullopt);
  ASSERT_TRUE(outside);
  EXPECT_FALSE(*outside);
  // The folder itself is in the store, which refuses it as a file.
  auto folder = stores_->WriteFile(ctx_, Folder(), "x", std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), not_saved + "the path is not a regular file");
}

TEST_F(MemoryStoresTest, UnconfirmedWriteThatLandedIsPulledNotReverted) {
  Mount({{"mem_a", "/a.md", "A"}, {"mem_b", "/b.md", "b"}});
  Script(R"([{"method":"POST","path":")" + std::string(kMemories) + R"(/mem_a",)" +
         ApiError(503, "busy").substr(1) + "]");
  // A 503 leaves open whether the update took effect, so the local file keeps A and the stores
  // must find out later.
  ASSERT_FALSE(stores_->WriteFile(ctx_, Folder() + "/a.md", "B", "A"));
  // The write did land: the server lists the new content.
  ServerHolds({{"mem_a", "/a.md", "B"}, {"mem_b", "/b.md", "b"}});
  // The listing shows only that the hash is now that of B; the content comes from this GET.
  Script(R"([{"method":"GET","path":")" + std::string(kMemories) + R"(/mem_a","body":)" +
         Memory("mem_a", "/a.md", "B") + "}]");
  // The file reads A while the server holds B. The flush must not take that difference for a local
  // edit and send A.
  stores_->FlushWrites(ctx_);
  EXPECT_EQ(Read("a.md"), "A");
  clock_ += seconds(15);
  stores_->SyncIfDue(ctx_);
  EXPECT_EQ(Read("a.md"), "B");
  // Nothing sent the old content back over the landed write.
  EXPECT_EQ(Seen("POST", std::string(kMemories) + "/mem_a").size(), 1u);
  // The difference is the stores' own write, so it must not be reported as a conflict either.
  EXPECT_EQ(Logged("memory changed both locally and remotely"), 0);
}

TEST_F(MemoryStoresTest, SyncIsDueOnceTheIntervalHasPassed) {
  Mount({{"mem_a", "/a.md", "A"}});
  // The server still holds what was mounted, so a sync pulls nothing and adds exactly one GET, its
  // listing.
  ServerHolds({{"mem_a", "/a.md", "A"}});
  clock_ += seconds(14);
  stores_->SyncIfDue(ctx_);
  EXPECT_EQ(Seen("GET", kMemories).size(), 1u);  // the download only
  // 14 + 1 seconds: the sync is due at exactly 15, not only after it.
  clock_ += seconds(1);
  stores_->SyncIfDue(ctx_);
  EXPECT_EQ(Seen("GET", kMemories).size(), 2u);
}

TEST_F(MemoryStoresTest, ASyncWithoutThreadsToSpareDoesItsWorkItself) {
  Mount({{"mem_a", "/a.md", "A"}, {"mem_b", "/b.md", "B"}, {"mem_c", "/c.md", "C"}});
  ServerHolds({{"mem_a", "/a.md", "A2"}, {"mem_b", "/b.md", "B2"}, {"mem_c", "/c.md", "C2"}});
  std::string pulls;
  for (const char* id : {"a", "b", "c"}) {
    // Turns id "a" into "A", so the pulled content is "A2", the same content whose hash the
    // listing shows.
    const std::string upper(1, static_cast<char>(std::toupper(*id)));
    pulls += std::string(pulls.empty() ? "" : ",") + R"({"method":"GET","path":")" + kMemories +
             "/mem_" + id + R"(","body":)" +
             Memory(std::string("mem_") + id, std::string("/") + id + ".md", upper + "2") + "}";
  }
  Script("[" + pulls + "]");
  clock_ += seconds(15);
  // The process's one deadline thread, which the requests' time-outs need, starts before the
  // refusal: what is refused is the sync's own helpers.
  (void)ctx_.WithTimeout(std::chrono::hours(1));
  {
    testing::FailThreadStarts refuse;
    stores_->SyncIfDue(ctx_);
    // Shows that the sync did ask for helpers. Without this the test would also pass if the sync
    // never tried to start one.
    EXPECT_GT(refuse.refused(), 0);
  }
  EXPECT_EQ(Read("a.md") + Read("b.md") + Read("c.md"), "A2B2C2");
}

TEST(RunLimitedTest, AFailureReachesTheCallerOnceEveryTaskEnded) {
  std::atomic<int> ran{0};
  EXPECT_THROW(RunLimited(50, 4,
                          [&](size_t i) {
                            // Counted before the throw, so the failing task is one of the 50. The
                            // counter is atomic because tasks run on several threads.
                            ++ran;
                            if (i == 7) throw std::bad_alloc();
                          }),
               std::bad_alloc);
  // The helper that met it stopped; the others did the rest.
  EXPECT_EQ(ran.load(), 50);
}

TEST(MemoryTaskTest, ATaskThatCannotStartSaysSo) {
  SessionMemoryStores stores(sdk::NewClient({sdk::WithoutEnvironmentDefaults()}), "/nowhere",
                             Duration::zero(), MemoryDeleteMode::kPropagate, {},
                             Logger(LogFormat::kText, Level::kInfo, [](std::string_view) {}));
  // Comes after the stores are built, so the refusal meets the thread that Start needs; Start then
  // gives an error instead of a task.
  testing::FailThreadStarts refuse;
  auto task = MemoryTask::Start(base::Context::Background(), stores);
  ASSERT_FALSE(task);
  EXPECT_EQ(task.error().message(), "memory sync task: could not start a thread");
}

// Three versions meet: A was mounted, S is on the server and L is on the disk. The flush only logs
// the conflict, and the next sync replaces L with S.
TEST_F(MemoryStoresTest, FlushThatMeetsAServerChangeLeavesItToTheNextSync) {
  Mount({{"mem_a", "/a.md", "A"}});
  ServerHolds({{"mem_a", "/a.md", "S"}});
  Script(R"([{"method":"GET","path":")" + std::string(kMemories) + R"(/mem_a","body":)" +
         Memory("mem_a", "/a.md", "S") + "}]");
  WriteLocal("a.md", "L");
  stores_->FlushWrites(ctx_);
  EXPECT_EQ(Logged("memory changed both locally and remotely; the flush leaves the remote version"),
            1);
  // `clock_` has not moved since the mount, so it is the flush that made this sync due.
  stores_->SyncIfDue(ctx_);  // at once, though the interval has not passed
  EXPECT_EQ(Read("a.md"), "S");
  // L never went to the server, neither from the flush nor from the sync.
  EXPECT_TRUE(Seen("POST", kMemories).empty());
}

TEST_F(MemoryStoresTest, DeleteCapAndModes) {
  // 37 memories give a cap of 9 deletes per sync.
  std::vector<std::array<std::string, 3>> memories;
  for (int i = 0; i < 37; ++i) {
    char name[16];
    // Two digits keep the order of names the order of numbers, which the check of the delete paths
    // relies on.
    std::snprintf(name, sizeof name, "%02d", i);
    memories.push_back({std::string("mem_") + name, std::string("/") + name + ".md", name});
  }
  struct Case {
    MemoryDeleteMode mode;
    size_t deletes;
    const char* logged;
    // How many log lines hold `logged`. Log-only writes one for each of the 9 memories within the
    // cap, the other modes one in total.
    int times;
  } cases[] = {
      {MemoryDeleteMode::kPropagate, 9,
       "msg=\"delete cap reached: sent 9 deletes, held 27 for later syncs\"", 1},
      {MemoryDeleteMode::kLogOnly, 0,
       "msg=\"log-only: sync would delete this memory on the server\"", 9},
      {MemoryDeleteMode::kDisabled, 0,
       "msg=\"server deletes are disabled; locally deleted memories stay on the server\" count=36",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ASSERT_TRUE(mock_.Reset());
    // Mount leaves the log lines of the case before in place, and they would add to the counts.
    logs_.clear();
    Mount(memories, c.mode);
    ServerHolds(memories);
    Script(R"([{"method":"DELETE","path":"*","body":{"type":"memory_deleted"}}])");
    // Removes 00.md to 35.md and leaves 36.md: of 36 wanted deletes 9 fit the cap and 27 are held.
    for (int i = 0; i < 36; ++i) fs::remove(Folder() + "/" + memories[i][1].substr(1));
    // The clock has not moved, so the cleanup does this work without waiting for the interval.
    stores_->Cleanup(ctx_, true);
    auto deletes = Seen("DELETE", kMemories);
    ASSERT_EQ(deletes.size(), c.deletes);
    for (size_t i = 0; i < deletes.size(); ++i) {
      // Deletes go out in the order of the memories, so the 9 sent are mem_00 to mem_08.
      EXPECT_EQ(deletes[i].path, std::string(kMemories) + "/" + memories[i][0]);
    }
    EXPECT_EQ(Logged(c.logged), c.times);
    if (c.mode == MemoryDeleteMode::kLogOnly) {
      EXPECT_EQ(Logged("delete cap reached: would send 9 deletes, held 27 for later syncs"), 1);
    }
    stores_.reset();
  }
}

// A missing file normally means that its memory was deleted. After KeepMissing it means that a
// tool was stopped halfway, so the file is pulled back and the server keeps the memory.
TEST_F(MemoryStoresTest, FilesACutOffToolLeftMissingAreRestored) {
  for (bool cut_off : {true, false}) {
    SCOPED_TRACE(cut_off);
    ASSERT_TRUE(mock_.Reset());
    stores_.reset();
    Mount({{"mem_a", "/a.md", "A"}, {"mem_b", "/b.md", "b"}});
    ServerHolds({{"mem_a", "/a.md", "A"}, {"mem_b", "/b.md", "b"}});
    Script(R"([{"method":"GET","path":")" + std::string(kMemories) + R"(/mem_a","body":)" +
           Memory("mem_a", "/a.md", "A") + R"(},{"method":"DELETE","path":"*","body":{}}])");
    fs::remove(Folder() + "/a.md");
    // Called while the file is gone and before the next sync, which would otherwise read the gap
    // as a deletion.
    if (cut_off) stores_->KeepMissing();
    clock_ += seconds(15);
    stores_->SyncIfDue(ctx_);
    EXPECT_EQ(fs::exists(Folder() + "/a.md"), cut_off);
    if (!cut_off) fs::remove(Folder() + "/a.md");
    stores_->Cleanup(ctx_, true);
    // Counts over both the sync and the cleanup: a restored file causes no delete in either, a
    // deleted one exactly one in total.
    EXPECT_EQ(Seen("DELETE", kMemories).size(), cut_off ? 0u : 1u);
  }
}

TEST_F(MemoryStoresTest, UnsavedFilesAreReportedOnceUntilTheyChange) {
  Mount({});
  // Not limited to one use: each attempt to create a memory gets the 413.
  Script(R"([{"method":"POST","path":")" + std::string(kMemories) + R"(",)" +
         ApiError(413, "too big").substr(1) + "]");
  ServerHolds({});
  // Makes f10.md to f20.md, one file more than a report lists. Starting at 10 keeps the names in
  // numeric order when sorted.
  for (int i = 0; i < 11; ++i) WriteLocal("f" + std::to_string(10 + i) + ".md", "x");
  const std::string head =
      "[These memory files are not saved, so each one is the only copy of its current content, "
      "including anything you merged into it from files you deleted. That content is lost if "
      "the session ends first. Each line says why. Fix what you can, for example by splitting a "
      "file that is too large. A file is listed again only if it or its reason changes.\n";
  std::string expected = head;
  for (int i = 0; i < 10; ++i) {
    expected += Folder() + "/f" + std::to_string(10 + i) + ".md: too big\n";
  }
  expected += "and 1 more files, which the next bash results list]";
  EXPECT_EQ(stores_->SaveChangedFiles(ctx_), expected);
  EXPECT_EQ(Seen("POST", kMemories).size(), 11u);
  // The second report gives the file held back from the first, f20, with no new request. By the
  // third, each file has been listed and nothing is left to say.
  EXPECT_EQ(stores_->SaveChangedFiles(ctx_), head + Folder() + "/f20.md: too big]");
  EXPECT_EQ(stores_->SaveChangedFiles(ctx_), "");
  // Refused content is not offered again; changed content is, and is listed again.
  EXPECT_EQ(Seen("POST", kMemories).size(), 11u);
  WriteLocal("f10.md", "y");
  EXPECT_EQ(stores_->SaveChangedFiles(ctx_), head + Folder() + "/f10.md: too big]");
  EXPECT_EQ(Seen("POST", kMemories).size(), 12u);
}

}  // namespace
}  // namespace kiv::worker
