// The tracing settings and their environment defaults, read anew at every use.
#include "telemetry/settings.h"

#include <gtest/gtest.h>

#include "../sdk/env_guard.h"

namespace kiv::telemetry {
namespace {

using sdk::testing::EnvGuard;

TEST(SettingsTest, TracingSwitchReadsOnlyTheWordFalse) {
  struct Case {
    const char* value;
    bool on;
  };
  for (Case c : {Case{nullptr, true}, Case{"false", false}, Case{"FALSE", false}, Case{"0", true},
                 Case{"no", true}, Case{"off", true}, Case{" false", true}}) {
    EnvGuard env({{"QUORVELID_OPEN_TELEMETRY", c.value}});
    EXPECT_EQ(TracerScope({}).has_value(), c.on) << (c.value ? c.value : "unset");
  }
  EnvGuard env({{"QUORVELID_OPEN_TELEMETRY", "false"}});
  Options enabled;
  enabled.enabled = true;
  EXPECT_TRUE(TracerScope(enabled).has_value());
}

TEST(SettingsTest, ScopeNamesThePlatform) {
  EnvGuard env({{"QUORVELID_OPEN_TELEMETRY", nullptr}});
  Options o;
  EXPECT_EQ(TracerScope(o)->name, "com.quorvelid.sdk.cpp");
  o.platform = "bedrock";
  EXPECT_EQ(TracerScope(o)->name, "com.quorvelid.sdk.cpp.bedrock");
  EXPECT_EQ(TracerScope(o)->version, "2.19.0");
}

TEST(SettingsTest, ContentBudget) {
  struct Case {
    const char* value;
    int64_t want;
  };
  for (Case c : {Case{nullptr, 750000}, Case{"abc", 750000}, Case{"0", 750000}, Case{"-5", 750000},
                 Case{"1000", 1000}, Case{"+1000", 1000}, Case{"12x", 750000},
                 Case{"99999999999999999999", 750000}, Case{" 1000", 750000},
                 Case{"\n1000", 750000}, Case{"\v1000", 750000}, Case{"1000 ", 750000}}) {
    EnvGuard env({{"QUORVELID_OPEN_TELEMETRY_TRACES_MAX_CONTENT_BYTES", c.value}});
    EXPECT_EQ(MaxContentBytes({}), c.want) << (c.value ? c.value : "unset");
  }
  EnvGuard env({{"QUORVELID_OPEN_TELEMETRY_TRACES_MAX_CONTENT_BYTES", "1000"}});
  Options o;
  o.max_content_bytes = 0;
  EXPECT_EQ(MaxContentBytes(o), 750000);
  o.max_content_bytes = 5;
  EXPECT_EQ(MaxContentBytes(o), 5);
}

TEST(SettingsTest, ContentModeIgnoresCase) {
  for (auto [value, on] : {std::pair<const char*, bool>{"content", true},
                           {"Content", true},
                           {"CONTENT", true},
                           {"contents", false},
                           {"on", false},
                           {nullptr, false}}) {
    EnvGuard env({{"QUORVELID_OPEN_TELEMETRY_TRACES_CONTENT_MODE", value}});
    EXPECT_EQ(ContentEnabled({}), on) << (value ? value : "unset");
  }
}

TEST(SettingsTest, Propagation) {
  {
    EnvGuard env({{"QUORVELID_OPEN_TELEMETRY_PROPAGATION", "False"}});
    EXPECT_FALSE(Propagates({}));
    Options o;
    o.propagation = true;
    EXPECT_TRUE(Propagates(o));
  }
  EnvGuard env({{"QUORVELID_OPEN_TELEMETRY_PROPAGATION", "no"}});
  EXPECT_TRUE(Propagates({}));
}

}  // namespace
}  // namespace kiv::telemetry
