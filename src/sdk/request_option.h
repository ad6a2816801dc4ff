// Request options: edits of a RequestConfig applied strictly in list order. Besides plain edits
// there are markers (call boundaries, feature switches), credential options that the pipeline
// picks exactly one of per call, and joined options that act as one.
#ifndef KIV_SDK_REQUEST_OPTION_H_
#define KIV_SDK_REQUEST_OPTION_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <kiv/base/error.h>

namespace kiv::sdk {

struct RequestConfig;

class RequestOption {
 public:
  enum class Kind {
    kFunc,        // an edit of the record
    kPreRequest,  // an edit of fields that exist before any HTTP request (time-out, webhook key)
    kCredential,  // installs the call's credential; see credential.h
    kJoined,      // several options applied as one
    kCallBoundary,
    kWithoutMessageThreads,
    kWithoutEnvironmentDefaults,
  };
  using Func = std::function<base::Status(RequestConfig&)>;

  static RequestOption FromFunc(Func func);
  static RequestOption PreRequest(Func func);
  // `settings` travels with the credential (a profile's base URL, workspace header) and may be
  // empty; `credential` installs it.
  static RequestOption Credential(std::string name, Func settings, Func credential);
  static RequestOption Marker(Kind kind);

  // Applies the option; the first failure stops a joined option or a credential option.
  base::Status Apply(RequestConfig& config) const;

  Kind kind() const { return kind_; }
  // Credential options only.
  const std::string& credential_name() const { return name_; }
  bool has_settings() const { return static_cast<bool>(settings_); }
  // The settings part alone, as a plain option.
  RequestOption SettingsOnly() const;
  // Joined options only.
  const std::vector<RequestOption>& members() const;

 private:
  friend RequestOption Join(std::vector<RequestOption> options);
  explicit RequestOption(Kind kind) : kind_(kind) {}

  Kind kind_;
  Func func_;      // kFunc, kPreRequest; the credential part of kCredential
  Func settings_;  // kCredential
  std::string name_;
  std::shared_ptr<const std::vector<RequestOption>> members_;  // kJoined
};

using RequestOptions = std::vector<RequestOption>;

// A list of options that acts as one.
RequestOption Join(RequestOptions options);
// The marker between the client-level segments of the option list.
RequestOption CallBoundary();
// Marks a route on which the client-side message thread cannot work.
RequestOption WithoutMessageThreads();
// Makes NewClient ignore the environment.
RequestOption WithoutEnvironmentDefaults();

// The list with every joined option replaced by its members, recursively.
RequestOptions Flatten(const RequestOptions& options);
bool HasCredentialOption(const RequestOptions& options);
bool SupportsMessageThreads(const RequestOptions& options);
bool HasWithoutEnvironmentDefaults(const RequestOptions& options);

}  // namespace kiv::sdk

#endif  // KIV_SDK_REQUEST_OPTION_H_
