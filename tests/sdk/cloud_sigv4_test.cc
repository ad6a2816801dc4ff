/*
 * Signs requests with SignV4 and compares the result with known values: literal signatures, a
 * literal canonical request, and the output of Python's botocore where it can be imported. Each
 * test fills an http::Request first, because signing reads its method, URL and headers and then
 * adds headers to that same object. The body never goes into the request here; the signer gets its
 * hash as a separate argument. The clock is an argument too, which makes the signatures
 * repeatable.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include <kiv/base/sha256.h>
#include <kiv/sdk/cloud/sigv4.h>

namespace kiv::sdk::cloud {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2015-08-30T12:36:00Z, the instant of the published SigV4 examples.
const system_clock::time_point kWhen{seconds(1440938160)};
const AwsCredentials kExampleKeys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};

// One request and what signing must give for it. signed_headers is the lower-case, sorted,
// semicolon-joined list, and the body matters just through its SHA-256.
struct SignCase {
  std::string name;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string signed_headers;
  std::string signature;
};

TEST(SigV4Test, PublishedExampleRequests) {
  const SignCase cases[] = {
      {"get-vanilla",
       "GET",
       "https://example.amazonaws.com/",
       {},
       "",
       "host;x-amz-date",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"get-vanilla-query-order-key-case",
       "GET",
       "https://example.amazonaws.com/?Param2=value2&Param1=value1",
       {},
       "",
       "host;x-amz-date",
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"post-x-www-form-urlencoded",
       "POST",
       "https://example.amazonaws.com/",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "Param1=value1",
       "content-type;host;x-amz-date",
       "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = c.method;
    r.url = c.url;
    // Headers go in before signing, so that Content-Type can appear in SignedHeaders in the third
    // case.
    for (auto& [k, v] : c.headers) r.headers.Add(k, v);
    auto parts = SignV4(r, kExampleKeys, base::HexLower(base::Sha256Of(c.body)), "service",
                        "us-east-1", kWhen);
    // This has to stop the test, since the message of the last check dereferences parts.
    ASSERT_TRUE(parts) << c.name;
    EXPECT_EQ(r.headers.Get("X-Amz-Date"), "20150830T123600Z");
    // The date in the credential scope is the day of kWhen. A wrong signature does not show which
    // input differed, so a failure prints the canonical request.
    EXPECT_EQ(r.headers.Get("Authorization"),
              "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
              "SignedHeaders=" +
                  c.signed_headers + ", Signature=" + c.signature)
        << c.name << "\n"
        << parts->canonical_request;
  }
}

TEST(SigV4Test, CanonicalRequestRules) {
  http::Request r;
  r.method = "POST";
  // The path is already escaped and gets escaped once more, so %3A becomes %253A. The query is
  // sorted by key but keeps its single escaping: b=2&a=x%20y becomes a=x%20y&b=2.
  r.url = "https://bedrock-runtime.us-east-1.amazonaws.com/model/a%3Ab%2Fc/invoke?b=2&a=x%20y";
  // User-Agent must be missing from both the canonical headers and the signed list below.
  r.headers.Set("User-Agent", "ignored");
  r.headers.Set("X-Custom", "  two   words ");
  AwsCredentials temp{"AK", "SK", "session"};
  // The payload hash is taken as given: the short "e3b0" comes back unchanged as the last line of
  // the canonical request.
  auto parts = SignV4(r, temp, "e3b0", "bedrock", "us-east-1", kWhen);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->canonical_request,
            "POST\n/model/a%253Ab%252Fc/invoke\na=x%20y&b=2\n"
            "host:bedrock-runtime.us-east-1.amazonaws.com\nx-amz-date:20150830T123600Z\n"
            "x-amz-security-token:session\nx-custom:two words\n\n"
            "host;x-amz-date;x-amz-security-token;x-custom\ne3b0");
  EXPECT_EQ(r.headers.Get("X-Amz-Security-Token"), "session");
}

}  // namespace
}  // namespace kiv::sdk::cloud

namespace kiv::sdk::cloud {
namespace {

// Signs one request with python3-botocore, where it is installed, and checks that this signer
// gives the same Authorization at the same instant.
TEST(SigV4Test, AgreesWithBotocoreWhereInstalled) {
  // Quoting 'PY' keeps the shell from expanding anything in the Python text. Errors are discarded,
  // so a failed import just leaves the output empty.
  const char* script =
      "python3 - <<'PY' 2>/dev/null\n"
      "from botocore.auth import SigV4Auth\n"
      "from botocore.awsrequest import AWSRequest\n"
      "from botocore.credentials import Credentials\n"
      "req = AWSRequest(method='POST', url='https://bedrock-runtime.us-east-1.amazonaws.com/"
      "model/a%3Ab%2Fc/invoke?b=2&a=x%20y', data=b'{\"x\":1}', headers={'Content-Type': "
      "'application/json', 'X-Custom': '  two   words '})\n"
      "SigV4Auth(Credentials('AK', 'SK', 'TOK'), 'bedrock', 'us-east-1').add_auth(req)\n"
      "print(req.headers['X-Amz-Date'])\n"
      "print(req.headers['Authorization'])\n"
      "PY\n";
  std::string out;
  if (FILE* p = ::popen(script, "r")) {
    char buf[1024];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  // A stamp such as 20150830T123600Z has 16 characters, so the first newline must be at index 16.
  // Empty output gives npos and skips the test as well.
  size_t nl = out.find('\n');
  if (nl != 16) GTEST_SKIP() << "python3-botocore is not installed";
  const std::string stamp = out.substr(0, nl);
  std::string expected = out.substr(nl + 1);
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();

  std::tm tm{};
  ASSERT_NE(strptime(stamp.c_str(), "%Y%m%dT%H%M%SZ", &tm), nullptr);
  // The stamp is UTC, so timegm is needed; mktime would shift the instant by the local time zone
  // and change the signature.
  const system_clock::time_point when = system_clock::from_time_t(timegm(&tm));
  http::Request r;
  r.method = "POST";
  // URL, headers and body hash must repeat those in the script exactly, since a difference in a
  // signed part changes the signature.
  r.url = "https://bedrock-runtime.us-east-1.amazonaws.com/model/a%3Ab%2Fc/invoke?b=2&a=x%20y";
  r.headers.Set("Content-Type", "application/json");
  r.headers.Set("X-Custom", "  two   words ");
  ASSERT_TRUE(SignV4(r, {"AK", "SK", "TOK"}, base::HexLower(base::Sha256Of("{\"x\":1}")), "bedrock",
                     "us-east-1", when));
  EXPECT_EQ(r.headers.Get("Authorization"), expected);
}

}  // namespace
}  // namespace kiv::sdk::cloud
