// Google credentials that stand on other credentials: workload identity federation
// (external_account: a subject token from a file, a URL or AWS, exchanged at Google's STS) and
// service-account impersonation (generateAccessToken with a source token), and the metadata
// server of the machine when no credentials file is found.
#ifndef KIV_SDK_CLOUD_GOOGLE_EXTERNAL_H_
#define KIV_SDK_CLOUD_GOOGLE_EXTERNAL_H_

#include <string>
#include <vector>

#include <kiv/base/context.h>
#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/sdk/cloud/google_oauth.h>

namespace kiv::sdk::cloud::google {

// An external_account credentials file; an AWS-sourced subject takes its keys and region from
// `env` when a token is made.
base::Result<DefaultCredentials> ExternalAccountCredentials(json::View file, std::string_view scope,
                                                            const base::Environment& env);

// Exchanges `source_token` for a token of the service account that `url` names.
base::Result<OAuthToken> GenerateAccessToken(const base::Context& ctx, const std::string& url,
                                             const std::string& source_token,
                                             const std::vector<std::string>& delegates,
                                             std::string_view scope, int64_t lifetime_seconds);

// The metadata server's default service account (GCE_METADATA_HOST of `env`, else
// metadata.google.internal, probed briefly) and its project, when a server answers.
base::Result<DefaultCredentials> MetadataServerCredentials(std::string_view scope,
                                                           const base::Environment& env);

}  // namespace kiv::sdk::cloud::google

#endif  // KIV_SDK_CLOUD_GOOGLE_EXTERNAL_H_
