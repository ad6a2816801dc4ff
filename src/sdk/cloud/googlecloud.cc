/*
 * Builds the option list of a client for the service on Google Cloud. ResolveConfig fills unset
 * settings from the environment; CreateClientOptions then settles the token source and the
 * project, takes an explicit base URL or a derived one, and appends the middleware that sets the
 * Authorization header. The derived base URL is chosen for each request from its path, so one
 * client serves workspace and organization calls alike. A missing project fails while the options
 * are built, but a missing workspace ID fails only when a workspace request is sent.
 */
#include "kiv/sdk/cloud/googlecloud.h"

#include <fmt/format.h>

#include <kiv/http/url.h>
#include <kiv/sdk/options.h>
#include <kiv/sdk/request_builder.h>

namespace kiv::sdk::cloud::googlecloud {
namespace {

// The order of the list is the precedence, and a variable set to the empty string counts as unset.
std::string FirstNonEmpty(std::initializer_list<std::string> values) {
  for (const auto& v : values) {
    if (!v.empty()) return v;
  }
  return "";
}

std::string UrlPath(std::string_view url) {
  auto parsed = http::Url::Parse(url);
  // Text that does not parse as a URL is used whole as the path, so choosing the endpoint has no
  // failure of its own.
  return parsed ? parsed->path : std::string(url);
}

RequestOption WithDerivedBaseURL(const std::string& project, const std::string& location,
                                 const std::string& workspace_id) {
  RequestOption organization = option::WithBaseURL(OrganizationBaseURL(project, location));
  RequestOption workspace = option::WithBaseURL(DeriveBaseURL(project, location, workspace_id));
  std::optional<base::Error> problem;
  // The problem is worked out once and kept, not returned: organization requests need no workspace
  // ID and must work without one.
  if (workspace_id.empty()) {
    problem = base::Error(
        "no workspace ID found; set WorkspaceID or the QUORVELID_GOOGLE_CLOUD_WORKSPACE_ID "
        "environment variable");
  } else if (auto valid = ValidateRequestPath(DeriveBaseURL(project, location, workspace_id));
             !valid) {
    problem = valid.error();
  }
  return RequestOption::FromFunc(
      [organization, workspace, problem](RequestConfig& c) -> base::Status {
        // Organization paths leave here, before `problem` is looked at.
        if (IsOrganizationPath(UrlPath(c.request.url))) return organization.Apply(c);
        KIV_RETURN_IF_ERROR(workspace.Apply(c));
        if (!problem) return {};
        // Remembers the base URL in force right after this option, so the middleware can tell at
        // send time whether another one has replaced it.
        const std::string noted = c.base_url ? c.base_url->String() : "";
        base::Error error = base::Error::Wrap("googlecloud", *problem);
        // The refusal waits in a middleware because options after this one have not been applied
        // yet. Failing at once would reject a request whose own later option supplies a base URL.
        c.middlewares.push_back([noted, error](
                                    OutgoingRequest& r,
                                    const MiddlewareNext& next) -> base::Result<http::Response> {
          // A later option that chose another base URL lifts the requirement.
          if (r.config != nullptr && r.config->base_url && r.config->base_url->String() != noted) {
            return next(r);
          }
          return base::Fail(error);
        });
        return {};
      });
}

}  // namespace

std::string DeriveBaseURL(const std::string& project, const std::string& location,
                          const std::string& workspace_id) {
  // Project p1, location global and workspace w1 give the path
  // /v1/projects/p1/locations/global/workspaces/w1/invoke/. An empty workspace ID leaves an empty
  // segment in its place, so the callers test for it separately.
  return fmt::format("{}/v1/projects/{}/locations/{}/workspaces/{}/invoke/", kEndpointHost,
                     EscapePathSegment(project), EscapePathSegment(location),
                     EscapePathSegment(workspace_id));
}

std::string OrganizationBaseURL(const std::string& project, const std::string& location) {
  return fmt::format("{}/v1/projects/{}/locations/{}/voruneOrganization/invoke/", kEndpointHost,
                     EscapePathSegment(project), EscapePathSegment(location));
}

bool IsOrganizationPath(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Leading slashes are reduced to one, so v1/user_profiles and //v1/user_profiles both match. The
  // slash that ends each prefix keeps longer names out: /v1/user_profiles/7 matches,
  // /v1/user_profiles2 does not.
  std::string p = "/" + std::string(path);
  return p.rfind("/v1/organizations/", 0) == 0 || p == "/v1/user_profiles" ||
         p.rfind("/v1/user_profiles/", 0) == 0;
}

base::Result<ClientConfig> ResolveConfig(ClientConfig c, const base::Environment& env) {
  c.project = FirstNonEmpty(
      {c.project, env.Value("QUORVELID_GOOGLE_CLOUD_PROJECT"), env.Value("GOOGLE_CLOUD_PROJECT")});
  // The location has a built-in fallback and is never empty after this; the other settings may
  // still be.
  c.location = FirstNonEmpty({c.location, env.Value("QUORVELID_GOOGLE_CLOUD_LOCATION"), "global"});
  c.workspace_id =
      FirstNonEmpty({c.workspace_id, env.Value("QUORVELID_GOOGLE_CLOUD_WORKSPACE_ID")});
  c.base_url = FirstNonEmpty({c.base_url, env.Value("QUORVELID_GOOGLE_CLOUD_BASE_URL")});
  if (c.skip_auth && c.token_source) {
    return base::Fail(
        "googlecloud: SkipAuth and TokenSource are mutually exclusive; set one or the other");
  }
  return c;
}

Middleware BearerMiddleware(std::shared_ptr<google::TokenSource> source) {
  return [source](OutgoingRequest& r, const MiddlewareNext& next) -> base::Result<http::Response> {
    // A request that already carries Authorization keeps it, and no token is fetched for it.
    if (!r.http.headers.Has("Authorization")) {
      auto token = source->Token(r.context);
      if (!token) {
        return base::Fail(
            base::Error::Wrap("googlecloud: failed to fetch Google access token", token.error()));
      }
      r.http.headers.Set("Authorization", token->AuthorizationValue());
    }
    return next(r);
  };
}

base::Result<RequestOptions> CreateClientOptions(const base::Context& ctx, ClientConfig config) {
  // The library's edge: a program that builds its client this way gets the process's variables.
  return CreateClientOptions(ctx, std::move(config), base::Environment::FromProcess());
}

base::Result<RequestOptions> CreateClientOptions(const base::Context&, ClientConfig input,
                                                 const base::Environment& env) {
  KIV_ASSIGN_OR_RETURN(auto resolved, ResolveConfig(std::move(input), env));
  ClientConfig c = std::move(resolved);
  std::shared_ptr<google::TokenSource> source = c.token_source;
  // With `skip_auth` no credentials are searched for, so the project can come only from the config
  // or the environment.
  if (!c.skip_auth) {
    if (!source) {
      auto found = google::FindDefaultCredentials(google::kCloudPlatformScope, env);
      if (!found) {
        return base::Fail(base::Error::Wrap(
            "googlecloud: failed to load Google application default credentials", found.error()));
      }
      source = found->token_source;
      // The project found with the credentials is the last choice, after the config and both
      // variables.
      if (c.project.empty()) c.project = found->project_id;
    }
    // BearerMiddleware asks the source for a token on each request without the header, so a source
    // that is not already a ReuseTokenSource is wrapped in one. The type test avoids a second
    // cache around the first.
    if (!std::dynamic_pointer_cast<google::ReuseTokenSource>(source)) {
      source = std::make_shared<google::ReuseTokenSource>(source);
    }
  }
  RequestOptions out = {ClientEnvironment(env)};
  // An explicit base URL serves organization and workspace paths alike, and the project and
  // workspace checks below are skipped.
  if (!c.base_url.empty()) {
    out.push_back(option::WithBaseURL(c.base_url));
  } else {
    if (c.project.empty()) {
      return base::Fail(
          "googlecloud: no project found; set Project, set the QUORVELID_GOOGLE_CLOUD_PROJECT "
          "environment variable, or configure application default credentials with a project");
    }
    // An ID that counts as an empty segment is blanked for this check only, so that it does not
    // stop the client from being built. WithDerivedBaseURL gets the ID as it was given and holds
    // any problem with it back until a workspace request is sent.
    const std::string workspace = IsEmptySegment(c.workspace_id) ? "" : c.workspace_id;
    // The escaped URL itself, so a project that merely looks escaped ("%2e") is no dot segment.
    if (auto valid = ValidateRequestPath(DeriveBaseURL(c.project, c.location, workspace)); !valid) {
      return base::Fail(base::Error::Wrap("googlecloud", valid.error()));
    }
    out.push_back(WithDerivedBaseURL(c.project, c.location, c.workspace_id));
  }
  out.push_back(RequestOption::FromFunc([](RequestConfig& rc) -> base::Status {
    rc.open_telemetry.platform = "googlecloud";
    return {};
  }));
  // ResolveConfig refuses a token source together with `skip_auth`, so `source` is null in that
  // case and must not reach the middleware.
  if (!c.skip_auth) out.push_back(option::WithMiddleware({BearerMiddleware(source)}));
  return out;
}

base::Result<Client> NewClient(const base::Context& ctx, ClientConfig config) {
  return NewClient(ctx, std::move(config), base::Environment::FromProcess());
}

base::Result<Client> NewClient(const base::Context& ctx, ClientConfig config,
                               const base::Environment& env) {
  KIV_ASSIGN_OR_RETURN(auto options, CreateClientOptions(ctx, std::move(config), env));
  return Client(std::move(options));
}

}  // namespace kiv::sdk::cloud::googlecloud
