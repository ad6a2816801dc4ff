// The default chain's keeping of temporary credentials: one fetch serves every caller until
// five minutes before they lapse, a failed renewal falls back on credentials still valid, and
// concurrent callers share one renewal. The clock is the chain's option, moved by the test.
// Also the STS endpoint a region gives.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <kiv/base/environment.h>
#include <kiv/sdk/cloud/aws_config.h>
#include <kiv/sdk/cloud/aws_sts.h>

#include "../mock/mock_process.h"

namespace kiv::sdk::cloud {
namespace {

constexpr int64_t kFirstExpiry = 1893456000;  // 2030-01-01T00:00:00Z
constexpr int64_t kSecondExpiry = kFirstExpiry + 6 * 3600;

class AwsChainCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mock_.ok()) GTEST_SKIP() << "the mock did not start";
    ASSERT_TRUE(mock_.Script(R"([
      {"method": "GET", "path": "/aws-creds", "once": true,
       "body": {"AccessKeyId": "ASIA1", "SecretAccessKey": "s1", "Token": "t1",
                "Expiration": "2030-01-01T00:00:00Z"}},
      {"method": "GET", "path": "/aws-creds", "once": true,
       "body": {"AccessKeyId": "ASIA2", "SecretAccessKey": "s2", "Token": "t2",
                "Expiration": "2030-01-01T06:00:00Z"}}])"));
    url_ = mock_.Url("/aws-creds");
    env_ = base::Environment({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", url_},
                              {"AWS_CONFIG_FILE", "/nonexistent/config"},
                              {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials"},
                              {"AWS_EC2_METADATA_DISABLED", "true"},
                              // one second is short on a busy machine
                              {"AWS_METADATA_SERVICE_TIMEOUT", "20"}});
  }

  size_t Fetches() {
    size_t n = 0;
    for (const auto& r : mock_.SeenRequests()) n += r.path == "/aws-creds";
    return n;
  }

  mock::MockProcess mock_;
  std::string url_;
  base::Environment env_;
};

TEST_F(AwsChainCacheTest, RenewsFiveMinutesAheadAndKeepsValidCredentialsOnFailure) {
  int64_t now = kFirstExpiry - 3600;
  auto chain = DefaultCredentialsChain("", env_, {"us-east-1", [&] { return now; }});
  auto key = [&]() -> std::string {
    auto c = chain->Retrieve(base::Context::Background());
    return c ? c->access_key_id : "error: " + c.error().message();
  };
  struct Step {
    int64_t now;
    std::string key;
    size_t fetches;
  } steps[] = {
      {kFirstExpiry - 3600, "ASIA1", 1}, {kFirstExpiry - 3000, "ASIA1", 1},  // kept
      {kFirstExpiry - 301, "ASIA1", 1},   // just outside the renewal window
      {kFirstExpiry - 299, "ASIA2", 2},   // renewed ahead of the expiry
      {kSecondExpiry - 200, "ASIA2", 3},  // renewal fails (no reply left): still valid, kept
      {kSecondExpiry + 1, "", 4},         // lapsed and renewal fails: an error
  };
  for (const auto& step : steps) {
    now = step.now;
    std::string got = key();
    if (step.key.empty()) {
      EXPECT_TRUE(got.starts_with("error: container credentials: ")) << got;
    } else {
      EXPECT_EQ(got, step.key) << "at " << step.now;
    }
    EXPECT_EQ(Fetches(), step.fetches) << "at " << step.now;
  }
}

TEST_F(AwsChainCacheTest, ConcurrentCallersShareOneFetch) {
  auto chain = DefaultCredentialsChain("", env_, {"us-east-1", [] { return kFirstExpiry - 3600; }});
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto c = chain->Retrieve(base::Context::Background());
      if (c && c->access_key_id == "ASIA1") ++ok;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_EQ(Fetches(), 1u);
}

TEST(AwsStsEndpointTest, RegionalUnlessLegacyIsAsked) {
  struct Case {
    std::string region;
    bool legacy;
    std::string url, signing_region;
  } cases[] = {
      {"eu-west-1", false, "https://sts.eu-west-1.amazonaws.com", "eu-west-1"},
      {"cn-north-1", false, "https://sts.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {"eu-west-1", true, "https://sts.amazonaws.com", "us-east-1"},
      {"", false, "https://sts.amazonaws.com", "us-east-1"},
  };
  for (const auto& c : cases) {
    auto [url, region] = StsEndpoint(c.region, c.legacy);
    EXPECT_EQ(url, c.url) << c.region << " " << c.legacy;
    EXPECT_EQ(region, c.signing_region) << c.region << " " << c.legacy;
  }
}

}  // namespace
}  // namespace kiv::sdk::cloud
