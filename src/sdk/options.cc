/*
 * Builds each request option as a small closure that edits a RequestConfig when applied. Arguments
 * are captured by value and applying does not use them up, so one option can serve many calls.
 * Early work, such as parsing a base URL or canonicalising a header name, is done when the option
 * is made, and a failure found then is stored in an option that reports it on apply. Options write
 * to the same config, so order matters: a later one replaces or builds on what an earlier one
 * left.
 */
#include "kiv/sdk/options.h"

#include <memory>
#include <utility>

#include <kiv/http/headers.h>
#include <kiv/json/editor.h>

namespace kiv::sdk {
namespace {

using Func = RequestOption::Func;

RequestOption Edit(Func f) { return RequestOption::FromFunc(std::move(f)); }

// Parses the URL text when the option is made; applying reports the failure or stores the URL.
RequestOption UrlOption(std::string_view text, bool add_slash, bool is_default) {
  auto parsed = http::Url::Parse(text);
  if (!parsed) {
    if (!is_default) {
      constexpr std::string_view kPrefix = "requestoption: WithBaseURL failed to parse url ";
      // The parse error repeats the URL, so it is neither shown nor kept when the URL may
      // hold a password.
      if (text.find('@') != std::string_view::npos) {
        return ErrorOption(
            base::Error(std::string(kPrefix) +
                        "(the url and the reason are left out because the url may hold a password; "
                        "percent-encode special characters in the password)"));
      }
      return ErrorOption(
          base::Error::WithCause(std::string(kPrefix) + parsed.error().message(), parsed.error()));
    }
    return ErrorOption(parsed.error());
  }
  http::Url url = std::move(*parsed);
  // Turns the path "/v1" into "/v1/"; an empty path and "/v1/" stay as they are. The new path is
  // built from the escaped form so that an escape such as "%2F" does not become a real slash.
  if (add_slash && !url.path.empty() && url.path.back() != '/') {
    (void)url.SetPath(url.EscapedPath() + "/");
  }
  // The default and the caller's URL go to separate fields, so a default applied later does not
  // overwrite the caller's choice.
  return Edit([url = std::move(url), is_default](RequestConfig& c) -> base::Status {
    (is_default ? c.default_base_url : c.base_url) = url;
    return {};
  });
}

// Splits the request URL text into the part before the query, the query and the fragment.
struct UrlParts {
  std::string head, query, fragment;
};

// Splits "/v1/a?x=1#f" into head "/v1/a", query "x=1" and fragment "#f". The fragment keeps its
// "#" while the query loses its "?", and QueryEdit relies on both when it joins the parts again.
UrlParts SplitUrl(const std::string& url) {
  UrlParts p;
  // The fragment is cut off first because a "?" after "#" belongs to the fragment and must not
  // start a query.
  size_t hash = url.find('#');
  std::string rest = url.substr(0, hash);
  if (hash != std::string::npos) p.fragment = url.substr(hash);
  size_t q = rest.find('?');
  p.head = rest.substr(0, q);
  if (q != std::string::npos) p.query = rest.substr(q + 1);
  return p;
}

// `edit` changes the parsed query values in place. It is called from a closure that is not
// mutable, so it must be callable as const.
template <class EditValues>
RequestOption QueryEdit(EditValues edit) {
  return Edit([edit = std::move(edit)](RequestConfig& c) -> base::Status {
    UrlParts p = SplitUrl(c.request.url);
    http::Values values = http::ParseQuery(p.query).values;
    edit(values);
    std::string encoded = values.Encode();
    // The "?" is written only when values remain: deleting x from "/v1/a?x=1#f" gives "/v1/a#f",
    // with no bare "?" left behind.
    c.request.url = p.head + (encoded.empty() ? "" : "?" + encoded) + p.fragment;
    return {};
  });
}

}  // namespace

// The error is copied out on each apply, so the same option fails every call it is given to.
RequestOption ErrorOption(base::Error error) {
  return Edit([error = std::move(error)](RequestConfig&) -> base::Status {
    return std::unexpected(error);
  });
}

namespace option {

RequestOption WithBaseURL(std::string_view url) { return UrlOption(url, true, false); }

RequestOption WithEnvironmentProduction() { return WithDefaultBaseURL(kDefaultBaseURL); }

RequestOption WithHTTPClient(http::Transport* client) {
  return Edit([client](RequestConfig& c) -> base::Status {
    if (client == nullptr) return base::Fail("requestoption: custom http client cannot be nil");
    // Only the pointer is stored: the caller keeps ownership, and the transport must outlive the
    // calls that use it.
    c.http_client = client;
    // Drops a doer set by an earlier option, so the last client given is the one left in the
    // config.
    c.custom_http_doer = nullptr;
    return {};
  });
}

RequestOption WithHTTPClient(std::shared_ptr<HTTPDoer> doer) {
  return Edit([doer = std::move(doer)](RequestConfig& c) -> base::Status {
    if (doer == nullptr) return base::Fail("requestoption: custom http client cannot be nil");
    c.custom_http_doer = doer;
    return {};
  });
}

RequestOption WithMaxRetries(int retries) {
  return Edit([retries](RequestConfig& c) -> base::Status {
    c.max_retries = retries;
    return {};
  });
}

RequestOption WithRequestTimeout(std::chrono::nanoseconds timeout) {
  return RequestOption::PreRequest([timeout](RequestConfig& c) -> base::Status {
    c.request_timeout = timeout;
    return {};
  });
}

RequestOption WithHeader(std::string name, std::string value) {
  // Canonicalised once here, so that set, add and delete options meet on one key whatever case the
  // caller typed.
  return Edit([name = http::CanonicalHeaderKey(name),
               value = std::move(value)](RequestConfig& c) -> base::Status {
    c.request.headers.Set(name, value);
    return {};
  });
}

RequestOption WithHeaderAdd(std::string name, std::string value) {
  return Edit([name = http::CanonicalHeaderKey(name),
               value = std::move(value)](RequestConfig& c) -> base::Status {
    c.request.headers.Add(name, value);
    return {};
  });
}

RequestOption WithHeaderDel(std::string name) {
  return Edit([name = http::CanonicalHeaderKey(name)](RequestConfig& c) -> base::Status {
    c.request.headers.Del(name);
    return {};
  });
}

RequestOption WithQuery(std::string key, std::string value) {
  return QueryEdit(
      [key = std::move(key), value = std::move(value)](http::Values& v) { v.Set(key, value); });
}

// Keeps the values the key already has: adding a=2 to "a=1" gives "a=1&a=2", where WithQuery would
// leave just "a=2".
RequestOption WithQueryAdd(std::string key, std::string value) {
  return QueryEdit(
      [key = std::move(key), value = std::move(value)](http::Values& v) { v.Add(key, value); });
}

RequestOption WithQueryDel(std::string key) {
  return QueryEdit([key = std::move(key)](http::Values& v) { v.Del(key); });
}

// `raw_json` is inserted as JSON text, so a string value must bring its own quotes. With no body
// yet, path "stream" and raw_json "true" give {"stream":true}.
RequestOption WithJSONSet(std::string path, std::string raw_json) {
  return Edit([path = std::move(path),
               raw_json = std::move(raw_json)](RequestConfig& c) -> base::Status {
    // A reader or source has no text in memory to edit, so the option fails instead of replacing
    // that body.
    if (c.body_reader || c.body_source) {
      return base::Fail("cannot use WithJSONSet on a body that is not serialized as *bytes.Buffer");
    }
    std::string_view text = c.body && !c.body->empty() ? std::string_view(*c.body) : "{}";
    KIV_ASSIGN_OR_RETURN(auto edited, json::SetPath(text, path, raw_json));
    // `text` may view the old body, so the body is replaced only after the edit has produced its
    // own result. A failed edit returns earlier and leaves the body unchanged.
    c.body = std::move(edited);
    return {};
  });
}

RequestOption WithRequestBody(std::string content_type, std::string body) {
  // Shared, so that copying the option (options are values) does not copy a large body.
  return Edit([content_type = std::move(content_type),
               body = std::make_shared<const std::string>(std::move(body))](
                  RequestConfig& c) -> base::Status {
    // Replaces the whole body, including earlier WithJSONSet edits; such edits must come after
    // this option to take effect. Clearing the other two fields keeps at most one kind of body
    // set.
    c.body = *body;
    c.body_reader = nullptr;
    c.body_source = nullptr;
    c.request.headers.Set("Content-Type", content_type);
    return {};
  });
}

RequestOption WithRequestBody(std::string content_type, std::shared_ptr<http::Body> body) {
  return Edit([content_type = std::move(content_type),
               body = std::move(body)](RequestConfig& c) -> base::Status {
    if (body == nullptr) return base::Fail("body must be a byte slice or implement io.Reader");
    c.body.reset();
    // Copies of the option share this one body object, and so whatever has already been read from
    // it.
    c.body_reader = body;
    c.body_source = nullptr;
    c.request.headers.Set("Content-Type", content_type);
    return {};
  });
}

RequestOption WithRequestBody(std::string content_type,
                              std::shared_ptr<const http::BodySource> source) {
  return Edit([content_type = std::move(content_type),
               source = std::move(source)](RequestConfig& c) -> base::Status {
    if (source == nullptr) return base::Fail("body must be a byte slice or implement io.Reader");
    c.body.reset();
    c.body_reader = nullptr;
    c.body_source = source;
    c.request.headers.Set("Content-Type", content_type);
    return {};
  });
}

RequestOption WithResponseBodyInto(DecodeTarget target) {
  return Edit([target = std::move(target)](RequestConfig& c) -> base::Status {
    c.response_body_into = target;
    return {};
  });
}

RequestOption WithResponseInto(std::shared_ptr<Reply>* destination) {
  // `destination` is a plain pointer owned by the caller and must stay valid for as long as calls
  // use this option.
  return Edit([destination](RequestConfig& c) -> base::Status {
    c.response_into = destination;
    return {};
  });
}

RequestOption WithMiddleware(std::vector<Middleware> middlewares) {
  return Edit([middlewares = std::move(middlewares)](RequestConfig& c) -> base::Status {
    // Appends, so several WithMiddleware options add up in list order instead of replacing one
    // another.
    c.middlewares.insert(c.middlewares.end(), middlewares.begin(), middlewares.end());
    return {};
  });
}

RequestOption WithWebhookKey(std::string key) {
  return RequestOption::PreRequest([key = std::move(key)](RequestConfig& c) -> base::Status {
    c.webhook_key = key;
    return {};
  });
}

RequestOption WithAPIKey(std::string key) {
  return RequestOption::Credential("WithAPIKey", nullptr,
                                   [key = std::move(key)](RequestConfig& c) -> base::Status {
                                     c.api_key = key;
                                     return WithHeader("authorization", "Bearer " + key).Apply(c);
                                   });
}

RequestOption WithAuthToken(std::string token) {
  return RequestOption::Credential("WithAuthToken", nullptr,
                                   [token = std::move(token)](RequestConfig& c) -> base::Status {
                                     c.auth_token = token;
                                     // Setting the header replaces its earlier value, so among
                                     // several credential options the last one applied decides
                                     // what is sent in "authorization".
                                     return WithHeader("authorization", "Bearer " + token).Apply(c);
                                   });
}

}  // namespace option

RequestOption WithQualifiers(Qualifiers qualifiers) {
  auto shared = std::make_shared<const Qualifiers>(std::move(qualifiers));
  // Replaces earlier qualifiers as a whole, without merging. Configs share one read-only copy.
  return Edit([shared](RequestConfig& c) -> base::Status {
    c.qualifiers = shared;
    return {};
  });
}

RequestOption WithConservativeRetries() {
  return Edit([](RequestConfig& c) -> base::Status {
    c.conservative_retries = true;
    return {};
  });
}

// Unlike WithBaseURL, this adds no slash, so the path must already end as the caller wants it.
RequestOption WithDefaultBaseURL(std::string_view url) { return UrlOption(url, false, true); }

}  // namespace kiv::sdk
