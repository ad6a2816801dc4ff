// Role credentials from AWS STS: AssumeRole, signed with the source credentials, and
// AssumeRoleWithWebIdentity, which sends the identity token unsigned. Both use the Query
// protocol (a form POST) and read the XML reply.
#ifndef KIV_SDK_CLOUD_AWS_STS_H_
#define KIV_SDK_CLOUD_AWS_STS_H_

#include <optional>
#include <string>

#include <kiv/base/context.h>
#include <kiv/base/error.h>
#include <kiv/sdk/cloud/aws_credentials.h>

namespace kiv::sdk::cloud {

struct RoleRequest {
  std::string endpoint;        // e.g. https://sts.eu-west-1.amazonaws.com
  std::string signing_region;  // the region the call is signed for
  std::string role_arn;
  std::string session_name;
  std::string external_id;                  // AssumeRole only; may be empty
  std::optional<int64_t> duration_seconds;  // none: the service's default
};

// The STS endpoint for `region`: regional unless `legacy` asks for the global one, which is
// then signed for us-east-1. Returns the URL and the signing region.
std::pair<std::string, std::string> StsEndpoint(const std::string& region, bool legacy);

base::Result<TimedCredentials> AssumeRole(const base::Context& ctx, const RoleRequest& request,
                                          const AwsCredentials& source);

base::Result<TimedCredentials> AssumeRoleWithWebIdentity(const base::Context& ctx,
                                                         const RoleRequest& request,
                                                         const std::string& token);

// The text of the first element `name` in `xml`, entities decoded; empty when absent.
std::string XmlElementText(std::string_view xml, std::string_view name);

}  // namespace kiv::sdk::cloud

#endif  // KIV_SDK_CLOUD_AWS_STS_H_
