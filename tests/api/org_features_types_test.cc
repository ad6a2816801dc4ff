// The nested types of plugins, marketplaces and the Vorune tag's Slack settings: replies read
// their members typed, a union picks its variant by the exact "type" text, a kind this client
// does not know gives no variant and keeps its node whole, a setting tells missing, null and
// invalid apart, and the request side writes exactly what the service expects.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kiv/api/ops.h>
#include <kiv/api/organization_params.h>
#include <kiv/api/organization_plugins_types.h>
#include <kiv/api/organization_tags_types.h>
#include <kiv/api/paged_items.h>
#include <kiv/json/document.h>
#include <kiv/json/opt.h>
#include <kiv/json/param_encode.h>

#include "reply_cases.h"

namespace kiv::api {
namespace {

using testing::CheckReplyCases;
using testing::ReplyCase;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Gives the encoded JSON, or a text starting with `error: ` when encoding fails, so that a failure
// appears as a readable mismatch in the comparisons below.
std::string Encode(const auto& v) {
  auto r = json::Marshal(v);
  return r ? *r : "error: " + r.error().message();
}

// Returns the pairs unjoined, so comparing two lists checks keys, values, order and the absence of
// extra entries in one step.
Pairs Query(const auto& params) {
  Pairs out;
  params.AppendQuery(&out);
  return out;
}

// Each case feeds one reply text to a check that reads it through typed views. Creator and owner
// are unions: `AsAny()` picks the variant by `type`, `kind()` names it and `Get` views the node as
// that variant. The ASSERT checks leave the lambda on failure, so no list element or variant is
// read that the reply did not provide.
TEST(OrgFeaturesTypesTest, PluginRepliesReadTheirMembersTyped) {
  const ReplyCase cases[] = {
      {"plugin", kOpBetaOrganizationPluginServiceGet, "BetaPlugin",
       R"({"id":"plugin_1","components":[{"name":"review","description":"d","type":"skill"}],)"
       R"("content_scan":{"assessment":"safe","reason":"","status":"completed"},)"
       R"("created_by":{"type":"user_actor","user_id":"user_1","email_address":"a@example.com"},)"
       R"("owner":{"type":"user","user_id":"user_2"},"reach":"organization",)"
       R"("organization_installation_preference":"auto_install"})",
       [](json::View v) {
         BetaPlugin p(v);
         const auto components = p.Components().value;
         ASSERT_EQ(components.size(), 1u);
         EXPECT_EQ(*components[0].Name(), "review");
         EXPECT_EQ(*components[0].Type(), "skill");
         EXPECT_EQ(*p.ContentScan()->Assessment(), "safe");
         EXPECT_EQ(*p.ContentScan()->Status(), "completed");
         const auto creator = p.CreatedBy()->AsAny();
         ASSERT_EQ(creator.kind(), BetaPluginCreatedByUnion::Kind::kUserActor);
         EXPECT_EQ(*creator.Get<BetaPluginUserActor>()->EmailAddress(), "a@example.com");
         // Asking for a variant other than the one picked must give a result that tests false, not
         // a view over the wrong kind of actor.
         EXPECT_FALSE(creator.Get<BetaPluginAPIActor>());
         const auto owner = p.Owner()->AsAny();
         // The discriminator texts belong to their union: a person is `user` as an owner but
         // `user_actor` as a creator, so the two cannot share one table of names.
         ASSERT_EQ(owner.kind(), BetaPluginOwnerUnion::Kind::kUser);
         EXPECT_EQ(*owner.Get<BetaPluginOwnerUser>()->UserID(), "user_2");
         EXPECT_EQ(*p.Reach(), "organization");
         EXPECT_EQ(*p.OrganizationInstallationPreference(), "auto_install");
       }},
      {"plugin version", kOpBetaOrganizationPluginVersionServiceGet, "BetaPluginVersion",
       R"({"id":"pluginver_1","components":[],"created_by":{"type":"api_actor","api_key_id":"k_1"},)"
       R"("content_scan":{"assessment":"flagged","reason":"r","status":"completed"}})",
       [](json::View v) {
         BetaPluginVersion p(v);
         EXPECT_TRUE(p.Components()->empty());
         // An empty list alone would not prove that `components` was sent. The valid state shows
         // that `[]` arrived as a real list.
         EXPECT_TRUE(p.Components().field.Valid());
         const auto creator = p.CreatedBy()->AsAny();
         // The creator of a version has its own union type, although its variants, such as
         // BetaPluginAPIActor, are shared with the creator of a plugin.
         ASSERT_EQ(creator.kind(), BetaPluginVersionCreatedByUnion::Kind::kAPIActor);
         EXPECT_EQ(*creator.Get<BetaPluginAPIActor>()->APIKeyID(), "k_1");
         EXPECT_EQ(*p.ContentScan()->Reason(), "r");
       }},
      {"marketplace", kOpBetaOrganizationPluginMarketplaceServiceGet, "BetaPluginMarketplace",
       R"({"id":"marketplace_1","owner":{"type":"organization"},"source":"github",)"
       R"("sync_status":"syncing","default_installation_preference":"available"})",
       [](json::View v) {
         BetaPluginMarketplace m(v);
         EXPECT_EQ(m.Owner()->AsAny().kind(), BetaPluginMarketplaceOwnerUnion::Kind::kOrganization);
         // `UserID()` can be called on the union whatever the owner's kind is. For an organization
         // the key is not in the reply, so it reads as missing.
         EXPECT_TRUE(m.Owner()->UserID().field.IsMissing());
         EXPECT_EQ(*m.Source(), "github");
         EXPECT_EQ(*m.SyncStatus(), "syncing");
         EXPECT_EQ(*m.DefaultInstallationPreference(), "available");
       }},
  };
  CheckReplyCases(cases);
}

// Settings and sources run in parallel: under `settings` a key holds the value, and under
// `sources` the same key tells which level it came from. The channel reply uses a different source
// kind for nearly each key to exercise the union, and the workspace reply covers null, empty and
// absent members.
TEST(OrgFeaturesTypesTest, SlackRepliesReadSettingsAndSourcesTyped) {
  const ReplyCase cases[] = {
      {"channel", kOpBetaOrganizationVoruneTagSlackChannelServiceGet, "BetaVoruneTagSlackChannel",
       R"({"id":"slch_1","slack":{"channel_id":"C1","workspace_id":"T1"},)"
       R"("settings":{"enabled":true,"environment_id":null,"guest_policy":{"type":"channel_only"},)"
       R"("instructions":null,"model":"m-1","reply_mode":{"type":"mention_only"}},)"
       R"("sources":{"enabled":{"type":"slack_channel","slack_channel_id":"C1"},)"
       R"("environment_id":{"type":"slack_grid_channel","slack":{"channel_id":"C9","workspace_id":"T9"}},)"
       R"("guest_policy":{"type":"slack_parent_channel","slack_channel_id":"C0"},)"
       R"("instructions":[{"type":"slack_workspace","slack_workspace_id":"T1"},{"type":"default"}],)"
       R"("model":{"type":"slack_default"},"reply_mode":{"type":"default"}}})",
       [](json::View v) {
         BetaVoruneTagSlackChannel c(v);
         EXPECT_EQ(*c.Slack()->ChannelID(), "C1");
         EXPECT_EQ(*c.Slack()->WorkspaceID(), "T1");
         const BetaVoruneTagSettings s = *c.Settings();
         EXPECT_TRUE(*s.Enabled());
         EXPECT_TRUE(s.EnvironmentID().field.IsNull());  // inherited from a level above
         EXPECT_EQ(*s.Model(), "m-1");
         EXPECT_EQ(s.GuestPolicy()->AsAny().kind(),
                   BetaVoruneTagGuestPolicyUnion::Kind::kChannelOnly);
         // `mention_only` here and `channel_only` above are objects with nothing but a `type`, so
         // checking the kind covers all they carry.
         EXPECT_EQ(s.ReplyMode()->AsAny().kind(), BetaVoruneTagReplyModeUnion::Kind::kMentionOnly);

         using Source = BetaVoruneTagSettingSourceUnion;
         const BetaVoruneTagSettingSources src = *c.Sources();
         const auto enabled = src.Enabled()->AsAny();
         ASSERT_EQ(enabled.kind(), Source::Kind::kSlackChannel);
         // This source names its channel by a flat `slack_channel_id`, unlike the grid source
         // below, which nests a pair of identifiers under `slack`.
         EXPECT_EQ(*enabled.Get<BetaVoruneTagSlackChannelSettingSource>()->SlackChannelID(), "C1");
         const auto grid = src.EnvironmentID()->AsAny();
         ASSERT_EQ(grid.kind(), Source::Kind::kSlackGridChannel);
         // The identifiers sit one level deeper, in an object of their own. `C9` and `T9` differ
         // from the channel's own `C1` and `T1`, so reading the wrong `slack` object would be
         // noticed.
         const auto ids = *grid.Get<BetaVoruneTagSlackGridChannelSettingSource>()->Slack();
         EXPECT_EQ(*ids.ChannelID(), "C9");
         EXPECT_EQ(*ids.WorkspaceID(), "T9");
         EXPECT_EQ(src.GuestPolicy()->AsAny().kind(), Source::Kind::kSlackParentChannel);
         // Instructions can come from several levels at once, so their source is a list where the
         // other settings have one. The order of the reply is kept: the workspace comes first,
         // then the default.
         const auto instructions = src.Instructions().value;
         ASSERT_EQ(instructions.size(), 2u);
         EXPECT_EQ(*instructions[0].SlackWorkspaceID(), "T1");
         EXPECT_EQ(instructions[1].AsAny().kind(), Source::Kind::kDefault);
         EXPECT_TRUE(instructions[1].AsAny().Get<BetaVoruneTagDefaultSettingSource>());
         // `slack_default` and `default` are separate kinds, even though neither carries an
         // identifier in this reply.
         EXPECT_EQ(src.Model()->AsAny().kind(), Source::Kind::kSlackDefault);
       }},
      {"workspace", kOpBetaOrganizationVoruneTagSlackWorkspaceServiceGet,
       "BetaVoruneTagSlackWorkspace",
       R"({"id":"slws_1","slack":{"workspace_id":"T1"},"settings":{"reply_mode":null},)"
       R"("sources":{"instructions":[]}})",
       [](json::View v) {
         BetaVoruneTagSlackWorkspace w(v);
         EXPECT_EQ(*w.Slack()->WorkspaceID(), "T1");
         EXPECT_TRUE(w.Settings()->ReplyMode().field.IsNull());
         // Going through a null member is allowed: the accessor still gives a union, and that
         // union has no variant. The null itself shows only in the field state checked above.
         EXPECT_FALSE(w.Settings()->ReplyMode()->AsAny());
         EXPECT_TRUE(w.Sources()->Instructions().field.Valid());
         // An empty list of sources is valid, unlike `enabled`, which is absent from the same
         // object and reads as missing.
         EXPECT_TRUE(w.Sources()->Instructions()->empty());
         EXPECT_TRUE(w.Sources()->Enabled().field.IsMissing());
       }},
  };
  CheckReplyCases(cases);
}

// Each setting tells a value the level does not hold (null) from one never sent and from one
// of the wrong kind.
TEST(OrgFeaturesTypesTest, SettingsTellMissingNullAndInvalidApart) {
  json::Document doc = json::Document::Parse(
      R"({"enabled":"yes","environment_id":null,"guest_policy":"allow","model":"m"})");
  BetaVoruneTagSettings s(doc.root());
  // The text `yes` does not become a boolean, so the field is invalid, while `model` in the same
  // object stays valid.
  EXPECT_TRUE(s.Enabled().field.IsInvalid());
  EXPECT_TRUE(s.EnvironmentID().field.IsNull());
  // A nested union takes what it can from any value: a bare text names no policy.
  EXPECT_FALSE(s.GuestPolicy()->AsAny());
  EXPECT_TRUE(s.Instructions().field.IsMissing());
  EXPECT_TRUE(s.ReplyMode().field.IsMissing());
  EXPECT_TRUE(s.Model().field.Valid());
}

TEST(OrgFeaturesTypesTest, UnknownKindsGiveNoVariantAndKeepTheirNode) {
  struct Case {
    std::string_view name;
    std::string_view reply;
    // The union type differs from row to row, so each row brings a function that builds its own
    // union over the root and reports whether a variant was picked.
    std::function<bool(json::View)> has_variant;
  };
  // Two rows deserve care when editing. `User` differs from the known `user` in letter case alone
  // and must not match. The last row has a `slack_channel_id` but no `type`: the kind must not be
  // inferred from which members are present.
  const Case cases[] = {
      {"plugin creator", R"({"type":"service_account","service_account_id":"sa_1"})",
       [](json::View v) { return bool(BetaPluginCreatedByUnion(v).AsAny()); }},
      {"version creator", R"({"type":"service_account"})",
       [](json::View v) { return bool(BetaPluginVersionCreatedByUnion(v).AsAny()); }},
      {"plugin owner", R"({"type":"workspace","workspace_id":"w"})",
       [](json::View v) { return bool(BetaPluginOwnerUnion(v).AsAny()); }},
      {"marketplace owner", R"({"type":"workspace"})",
       [](json::View v) { return bool(BetaPluginMarketplaceOwnerUnion(v).AsAny()); }},
      {"case counts", R"({"type":"User","user_id":"u"})",
       [](json::View v) { return bool(BetaPluginOwnerUnion(v).AsAny()); }},
      {"guest policy", R"({"type":"quarantine"})",
       [](json::View v) { return bool(BetaVoruneTagGuestPolicyUnion(v).AsAny()); }},
      {"reply mode", R"({"type":"silent"})",
       [](json::View v) { return bool(BetaVoruneTagReplyModeUnion(v).AsAny()); }},
      {"setting source", R"({"type":"slack_team","slack_team_id":"E1"})",
       [](json::View v) { return bool(BetaVoruneTagSettingSourceUnion(v).AsAny()); }},
      {"missing discriminator", R"({"slack_channel_id":"C1"})",
       [](json::View v) { return bool(BetaVoruneTagSettingSourceUnion(v).AsAny()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Document doc = json::Document::Parse(std::string(c.reply));
    EXPECT_FALSE(c.has_variant(doc.root()));
    // Looking for a variant must leave the node as it was: the raw text is compared with the reply
    // character by character after the attempt.
    EXPECT_EQ(doc.root().RawJSON(), c.reply);
  }
}

// A received guest policy, reply mode or pair of Slack identifiers goes back out as it came,
// keys this client does not know included.
TEST(OrgFeaturesTypesTest, ReceivedSettingsEncodeAsReceived) {
  // `depth` stands for a key without an accessor. The mode is sent back by two routes, from the
  // union and from its thread variant, and neither may lose that key.
  const std::string_view mode = R"({"type":"thread","depth":2})";
  json::Document mode_doc = json::Document::Parse(std::string(mode));
  EXPECT_EQ(Encode(BetaVoruneTagReplyModeUnion(mode_doc.root()).ToParam()), mode);
  EXPECT_EQ(Encode(BetaVoruneTagReplyModeUnion(mode_doc.root()).AsThread().ToParam()), mode);

  const std::string_view policy = R"({"type":"allow"})";
  json::Document policy_doc = json::Document::Parse(std::string(policy));
  EXPECT_EQ(Encode(BetaVoruneTagGuestPolicyUnion(policy_doc.root()).ToParam()), policy);

  const std::string_view ids = R"({"channel_id":"C1","workspace_id":"T1","name":"general"})";
  json::Document ids_doc = json::Document::Parse(std::string(ids));
  EXPECT_EQ(Encode(BetaVoruneTagSlackChannelIdentifiers(ids_doc.root()).ToParam()), ids);
}

// The parameter objects are filled in first and encoded while the table is built. They cover three
// states a request can express: a member left alone, a member set to a value, and a member set to
// null on purpose.
TEST(OrgFeaturesTypesTest, RequestsEncodeExactly) {
  BetaOrganizationPluginInstallationSettingSetParams set;
  BetaOrganizationPluginInstallationSettingSetParams set_auto;
  set_auto.installation_preference = "auto_install";
  BetaOrganizationPluginMarketplaceUpdateParams update;
  BetaOrganizationPluginMarketplaceUpdateParams update_required;
  update_required.default_installation_preference = "required";
  BetaVoruneTagSettingsUpdateParam settings;
  BetaVoruneTagSettingsUpdateParam null_enabled;
  // An explicit null is not the same as leaving the member unset: this one encodes as
  // `{"enabled":null}`, while the untouched `settings` encodes as `{}`.
  null_enabled.enabled = json::Opt<bool>::Null();
  BetaVoruneTagSettingsCreateParam thread;
  // Creating the `of_thread` member is what chooses the variant. No type text is set by hand, yet
  // the output must hold `{"type":"thread"}`.
  thread.reply_mode.of_thread.emplace();
  // Unlike the optional settings, both identifiers are written even when empty, so a caller who
  // forgets one sends an empty text and not a shorter object.
  BetaVoruneTagSlackChannelIdentifiersParam empty_ids;

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      // An empty preference is left out, not sent as an empty text.
      {"empty preference", Encode(set), "{}"},
      {"preference", Encode(set_auto), R"({"installation_preference":"auto_install"})"},
      {"empty default", Encode(update), "{}"},
      {"default", Encode(update_required), R"({"default_installation_preference":"required"})"},
      {"settings unset", Encode(settings), "{}"},
      {"enabled cleared", Encode(null_enabled), R"({"enabled":null})"},
      {"reply mode", Encode(thread), R"({"reply_mode":{"type":"thread"}})"},
      {"identifiers always written", Encode(empty_ids), R"({"channel_id":"","workspace_id":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // With no variant chosen there is no type to report, so `GetType()` must test false; once
  // `of_thread` exists it gives `thread`.
  BetaVoruneTagReplyModeUnionParam none;
  EXPECT_FALSE(none.GetType());
  EXPECT_EQ(thread.reply_mode.GetType(), "thread");
}

// A value set of the list calls is left out when empty and sent as given otherwise.
TEST(OrgFeaturesTypesTest, ListFiltersGoIntoTheQueryWhenSet) {
  BetaOrganizationPluginShareListParams shares;
  shares.target_type = "organization_member";
  EXPECT_EQ(Query(shares), (Pairs{{"target_type", "organization_member"}}));
  EXPECT_TRUE(Query(BetaOrganizationPluginInstallationSettingListParams{}).empty());

  BetaOrganizationPluginMarketplaceListParams marketplaces;
  marketplaces.owner_type = "user";
  EXPECT_EQ(Query(marketplaces), (Pairs{{"owner_type", "user"}}));
  // The same object is reused, so `owner_type` is still set. The expected pairs therefore grow
  // from one to two, with `owner_type` ahead of `source`; the comparison depends on that order.
  marketplaces.source = "manual";
  EXPECT_EQ(Query(marketplaces), (Pairs{{"owner_type", "user"}, {"source", "manual"}}));

  BetaOrganizationPluginListParams plugins;
  // The untouched parameters are checked before a filter is set, so the pair found afterwards can
  // come only from the assignment in between.
  EXPECT_TRUE(Query(plugins).empty());
  plugins.owner_type = "organization";
  EXPECT_EQ(Query(plugins), (Pairs{{"owner_type", "organization"}}));
}

}  // namespace
}  // namespace kiv::api
