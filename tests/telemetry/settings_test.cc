// The tracing settings and their defaults from the environment a call carries.
#include "kiv/telemetry/settings.h"

#include <gtest/gtest.h>

#include <memory>

namespace kiv::telemetry {
namespace {

// Options whose environment holds `name` set to `value`, or nothing when `value` is null.
Options With(const char* name, const char* value) {
  // With a null value the environment object still exists but is empty. That differs from Options
  // without any environment, which the switch test covers separately.
  auto env = std::make_shared<base::Environment>();
  if (value != nullptr) env->Set(name, value);
  Options o;
  o.environment = std::move(env);
  return o;
}

TEST(SettingsTest, TracingSwitchReadsOnlyTheWordFalse) {
  struct Case {
    const char* value;
    bool on;
  };
  // Letter case is ignored, but the word has to match exactly: "FALSE" turns tracing off, while "
  // false" with its leading space, "0" and "no" leave it on.
  for (Case c : {Case{nullptr, true}, Case{"false", false}, Case{"FALSE", false}, Case{"0", true},
                 Case{"no", true}, Case{"off", true}, Case{" false", true}}) {
    EXPECT_EQ(TracerScope(With("QUORVELID_OPEN_TELEMETRY", c.value)).has_value(), c.on)
        << (c.value ? c.value : "unset");
  }
  Options enabled = With("QUORVELID_OPEN_TELEMETRY", "false");
  // The field on Options wins over the environment, which still says false.
  enabled.enabled = true;
  EXPECT_TRUE(TracerScope(enabled).has_value());
  // Without an environment nothing is set: tracing stays on.
  EXPECT_TRUE(TracerScope({}).has_value());
}

TEST(SettingsTest, ScopeNamesThePlatform) {
  Options o;
  EXPECT_EQ(TracerScope(o)->name, "com.quorvelid.sdk.cpp");
  o.platform = "bedrock";
  // The platform is added to the base name after a dot; the version stays the same.
  EXPECT_EQ(TracerScope(o)->name, "com.quorvelid.sdk.cpp.bedrock");
  EXPECT_EQ(TracerScope(o)->version, "2.19.0");
}

TEST(SettingsTest, ContentBudget) {
  struct Case {
    const char* value;
    int64_t want;
  };
  // Only a whole, positive number that fits counts, so "+1000" gives 1000 while "12x" and the
  // twenty-digit value, too large for int64_t, give the default of 750000. The space, newline and
  // vertical tab rows matter because C's strtoll would skip such leading characters.
  for (Case c :
       {Case{nullptr, 750000}, Case{"abc", 750000}, Case{"0", 750000}, Case{"-5", 750000},
        Case{"1000", 1000}, Case{"+1000", 1000}, Case{"12x", 750000},
        Case{"99999999999999999999", 750000}, Case{" 1000", 750000}, Case{"\n1000", 750000},
        Case{"\v1000", 750000}, Case{"1000 ", 750000}, Case{"", 750000}}) {
    EXPECT_EQ(MaxContentBytes(With("QUORVELID_OPEN_TELEMETRY_TRACES_MAX_CONTENT_BYTES", c.value)),
              c.want)
        << (c.value ? c.value : "unset");
  }
  Options o = With("QUORVELID_OPEN_TELEMETRY_TRACES_MAX_CONTENT_BYTES", "1000");
  // A zero on Options falls to the default and not to the environment's 1000.
  o.max_content_bytes = 0;
  EXPECT_EQ(MaxContentBytes(o), 750000);
  // A positive field is taken as it is, here 5 over the environment's 1000.
  o.max_content_bytes = 5;
  EXPECT_EQ(MaxContentBytes(o), 5);
}

TEST(SettingsTest, ContentModeIgnoresCase) {
  // The whole word is compared, so "contents" does not count. The first pair names its type
  // because the list's element type cannot be deduced from bare braces.
  for (auto [value, on] : {std::pair<const char*, bool>{"content", true},
                           {"Content", true},
                           {"CONTENT", true},
                           {"contents", false},
                           {"on", false},
                           {nullptr, false}}) {
    EXPECT_EQ(ContentEnabled(With("QUORVELID_OPEN_TELEMETRY_TRACES_CONTENT_MODE", value)), on)
        << (value ? value : "unset");
  }
}

TEST(SettingsTest, Propagation) {
  Options o = With("QUORVELID_OPEN_TELEMETRY_PROPAGATION", "False");
  // Same reading as the tracing switch: "False" in any letter case turns propagation off, the
  // field overrides it, and "no" changes nothing.
  EXPECT_FALSE(Propagates(o));
  o.propagation = true;
  EXPECT_TRUE(Propagates(o));
  EXPECT_TRUE(Propagates(With("QUORVELID_OPEN_TELEMETRY_PROPAGATION", "no")));
}

}  // namespace
}  // namespace kiv::telemetry
