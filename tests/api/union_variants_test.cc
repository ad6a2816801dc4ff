// Reply unions hand out the record that "type" names: a session's resources, in a list page and
// in the session itself, and the unions whose "none" kind is a variant of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/api/agent_records.h>
#include <kiv/api/agent_tools.h>
#include <kiv/api/sessions.h>
#include <kiv/json/document.h>
#include <kiv/sdk/pagination/page.h>

namespace kiv::api {
namespace {

// One resource of each kind, then one of a kind this client does not know.
constexpr std::string_view kResources =
    R"([{"type":"file","id":"sesrsc_f","file_id":"file_1","mount_path":"/mnt/session/f",)"
    R"("created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:06Z"},)"
    R"({"type":"github_repository","id":"sesrsc_g","url":"https://github.test/o/r",)"
    R"("mount_path":"/workspace/r","checkout":{"type":"branch","name":"main"},)"
    R"("created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z"},)"
    R"({"type":"memory_store","memory_store_id":"memstore_1","access":"read_only",)"
    R"("mount_path":"/mnt/memory/notes","name":"notes","description":"d","instructions":null},)"
    R"({"type":"s3_mount","id":"sesrsc_s"}])";

// Both session resource tests end in this check, so a list page and a session must yield the same
// four records in the order of kResources. A failed ASSERT returns from this function only, not
// from the calling test, so code added after a call would still run.
void ExpectEachKind(const std::vector<BetaManagedAgentsSessionResourceUnion>& items) {
  using Kind = BetaManagedAgentsSessionResourceUnion::Kind;
  // The size has to be settled first, because indexes 0 to 3 are read below without a bounds
  // check.
  ASSERT_EQ(items.size(), 4u);

  // ASSERT on the kind guards the dereference that follows, since Get gives an empty result when
  // another record is held.
  const auto file = items[0].AsAny();
  ASSERT_EQ(file.kind(), Kind::kFile);
  EXPECT_EQ(*file.Get<BetaManagedAgentsFileResource>()->FileID(), "file_1");
  // Asking for a record other than the one held gives a false result, not a memory store read out
  // of the file's JSON.
  EXPECT_FALSE(file.Get<BetaManagedAgentsMemoryStoreResource>());
  EXPECT_EQ(*items[0].AsFile().MountPath(), "/mnt/session/f");
  // Empty extras mean that each of the six keys in the file object, type and both timestamps
  // included, was claimed by a member of the record.
  EXPECT_TRUE(items[0].AsFile().ExtraFields().empty());

  const auto repo = items[1].AsAny();
  ASSERT_EQ(repo.kind(), Kind::kGitHubRepository);
  EXPECT_EQ(*repo.Get<BetaManagedAgentsGitHubRepositoryResource>()->URL(),
            "https://github.test/o/r");
  // The checkout is a union of its own, resolved by its inner "type": "branch" here, whatever the
  // outer "github_repository" says.
  EXPECT_EQ(items[1].AsGitHubRepository().Checkout()->AsAny().kind(),
            BetaManagedAgentsGitHubRepositoryResourceCheckoutUnion::Kind::kBranch);

  const auto memory = items[2].AsAny();
  ASSERT_EQ(memory.kind(), Kind::kMemoryStore);
  EXPECT_EQ(*memory.Get<BetaManagedAgentsMemoryStoreResource>()->MemoryStoreID(), "memstore_1");
  const BetaManagedAgentsMemoryStoreResource store = items[2].AsMemoryStore();
  EXPECT_EQ(*store.Access(), "read_only");
  EXPECT_EQ(*store.MountPath(), "/mnt/memory/notes");
  EXPECT_EQ(*store.Name(), "notes");
  // The key is there with the value null, which is told apart from the absent id checked below:
  // IsNull for the first, not Valid for the second.
  EXPECT_TRUE(store.Instructions().field.IsNull());
  // A memory store has no id of its own; the flat member stays empty.
  EXPECT_FALSE(items[2].ID().field.Valid());

  // "s3_mount" matches no variant, so AsAny reports kNone and tests false. The flat members still
  // read from the same JSON, so the id of an unknown kind stays reachable.
  const auto unknown = items[3].AsAny();
  EXPECT_EQ(unknown.kind(), Kind::kNone);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(*items[3].ID(), "sesrsc_s");
}

TEST(UnionVariantsTest, SessionResourcesInAListPage) {
  // kResources is a string_view, so it is turned into a std::string before being joined with the
  // literals around it.
  auto page = sdk::pagination::PageCursor<BetaManagedAgentsSessionResourceUnion>(
      std::make_shared<const json::Document>(json::Document::Parse(
          R"({"data":)" + std::string(kResources) + R"(,"next_page":null})")));
  std::vector<BetaManagedAgentsSessionResourceUnion> items;
  // The elements are copied into a vector because the shared check works by index on one.
  for (const auto& item : page.Data()) items.push_back(*item);
  ExpectEachKind(items);
}

TEST(UnionVariantsTest, SessionResourcesInASession) {
  json::Document doc = json::Document::Parse(R"({"id":"sesn_1","type":"session","resources":)" +
                                             std::string(kResources) + "}");
  // The session is built from the root of doc, which stays in scope until the check is done.
  ExpectEachKind(*BetaManagedAgentsSession(doc.root()).Resources());
}

// "none" is a variant: AsAny gives its record under kNoneValue, where kNone means no variant.
template <class Union, class Record>
void ExpectNoneVariant(std::string_view name) {
  // The same union type is tried on two documents: "none" must select a variant, and "nothing"
  // must select no variant at all.
  json::Document doc = json::Document::Parse(R"({"type":"none"})");
  const Union none(doc.root());
  const auto any = none.AsAny();
  EXPECT_EQ(any.kind(), Union::Kind::kNoneValue) << name;
  // This is where the two kinds differ for a caller: a result of kNoneValue tests true, while the
  // kNone result of an unknown type tests false.
  EXPECT_TRUE(any) << name;
  ASSERT_TRUE(any.template Get<Record>()) << name;
  EXPECT_EQ(*any.template Get<Record>()->Type(), "none") << name;
  EXPECT_EQ(*none.AsNone().Type(), "none") << name;

  json::Document other = json::Document::Parse(R"({"type":"nothing"})");
  EXPECT_EQ(Union(other.root()).AsAny().kind(), Union::Kind::kNone) << name;
}

// The first two unions share one record type and the third has its own. The label passed in tells
// which instantiation failed, since the failing line is the same for all three.
TEST(UnionVariantsTest, NoneVariants) {
  ExpectNoneVariant<BetaManagedAgentsWebFetchURLSourceToolFilterUnion,
                    BetaManagedAgentsWebFetchURLSourceNone>("tool filter");
  ExpectNoneVariant<BetaManagedAgentsWebFetchURLSourceUserInputUnion,
                    BetaManagedAgentsWebFetchURLSourceNone>("user input");
  ExpectNoneVariant<BetaManagedAgentsMCPOAuthRefreshResponseTokenEndpointAuthUnion,
                    BetaManagedAgentsTokenEndpointAuthNoneResponse>("token endpoint auth");
}

// The names these accessors had before stay for the callers that use them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(UnionVariantsTest, OldNoneNamesAgree) {
  using Filter = BetaManagedAgentsWebFetchURLSourceToolFilterUnion;
  using Input = BetaManagedAgentsWebFetchURLSourceUserInputUnion;
  using Auth = BetaManagedAgentsMCPOAuthRefreshResponseTokenEndpointAuthUnion;
  // These are checked while compiling, so a drift between old and new names breaks the build. As
  // the values are equal, one switch cannot list both names as cases.
  static_assert(Filter::Kind::kNoURLs == Filter::Kind::kNoneValue);
  static_assert(Input::Kind::kNoURLs == Input::Kind::kNoneValue);
  static_assert(Auth::Kind::kNoClientSecret == Auth::Kind::kNoneValue);

  // The extra key "x" gives the raw text more than the tag to compare, so an accessor that dropped
  // it while its twin kept it would show up.
  json::Document doc = json::Document::Parse(R"({"type":"none","x":1})");
  EXPECT_EQ(Filter(doc.root()).AsNoURLs().RawJSON(), Filter(doc.root()).AsNone().RawJSON());
  EXPECT_EQ(Input(doc.root()).AsNoURLs().RawJSON(), Input(doc.root()).AsNone().RawJSON());
  EXPECT_EQ(Auth(doc.root()).AsNoClientSecret().RawJSON(), Auth(doc.root()).AsNone().RawJSON());
  EXPECT_EQ(Auth(doc.root()).AsAny().kind(), Auth::Kind::kNoClientSecret);
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace kiv::api
