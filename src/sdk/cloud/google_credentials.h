// Google application default credentials: the credentials file named by
// GOOGLE_APPLICATION_CREDENTIALS (else gcloud's application_default_credentials.json), read as
// a service account (an RS256-signed JWT exchanged at its token_uri), an authorized user (a
// refresh token exchanged at its token_uri), an external account or an impersonated service
// account; else the metadata server. The tokens and their sources are google_oauth.h's.
#ifndef KIV_SDK_CLOUD_GOOGLE_CREDENTIALS_H_
#define KIV_SDK_CLOUD_GOOGLE_CREDENTIALS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <kiv/base/environment.h>
#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/sdk/cloud/google_oauth.h>

namespace kiv::sdk::cloud::google {

inline constexpr std::string_view kDefaultTokenURI = "https://oauth2.googleapis.com/token";

// Reads a credentials file's JSON and makes its token source for `scope`; what the file leaves
// to the environment (an AWS-sourced subject's keys) comes from `env`.
base::Result<DefaultCredentials> CredentialsFromJSON(std::string_view json, std::string_view scope,
                                                     const base::Environment& env);
// An impersonated_service_account credentials file.
base::Result<DefaultCredentials> ImpersonatedCredentials(json::View file, std::string_view scope,
                                                         const base::Environment& env);
// The credentials file named by GOOGLE_APPLICATION_CREDENTIALS of `env`, else gcloud's
// well-known file (under CLOUDSDK_CONFIG or ~/.config/gcloud), else the metadata server.
base::Result<DefaultCredentials> FindDefaultCredentials(std::string_view scope,
                                                        const base::Environment& env);

// The unsigned JWT text "header.claims" and the signed assertion of a service account.
base::Result<std::string> ServiceAccountAssertion(const std::string& email,
                                                  const std::string& private_key,
                                                  const std::string& key_id,
                                                  const std::string& scope,
                                                  const std::string& audience, int64_t now_unix);

std::string Base64Url(std::string_view bytes);

}  // namespace kiv::sdk::cloud::google

#endif  // KIV_SDK_CLOUD_GOOGLE_CREDENTIALS_H_
