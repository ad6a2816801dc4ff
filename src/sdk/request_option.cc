/*
 * Implements the option value that edits a request record, along with the ways to group and search
 * lists of options. An option is a kind plus the functions or members that kind needs, and Apply
 * chooses what to run by the kind. Joined options form a tree, which Apply, Flatten and the
 * Has-style queries each walk recursively, in list order.
 */
#include "kiv/sdk/request_option.h"

#include <utility>

namespace kiv::sdk {

RequestOption RequestOption::FromFunc(Func func) {
  RequestOption o(Kind::kFunc);
  o.func_ = std::move(func);
  return o;
}

RequestOption RequestOption::PreRequest(Func func) {
  RequestOption o(Kind::kPreRequest);
  o.func_ = std::move(func);
  return o;
}

// The two functions are kept apart so that SettingsOnly can later take the settings without the
// credential.
RequestOption RequestOption::Credential(std::string name, Func settings, Func credential) {
  RequestOption o(Kind::kCredential);
  o.name_ = std::move(name);
  o.settings_ = std::move(settings);
  o.func_ = std::move(credential);
  return o;
}

RequestOption RequestOption::Marker(Kind kind) { return RequestOption(kind); }

base::Status RequestOption::Apply(RequestConfig& config) const {
  switch (kind_) {
    case Kind::kFunc:
    case Kind::kPreRequest:
      // An option made with an empty function succeeds and does nothing.
      return func_ ? func_(config) : base::Status();
    case Kind::kCredential:
      // Settings run first, and if they fail the credential function is not run.
      if (settings_) {
        KIV_RETURN_IF_ERROR(settings_(config));
      }
      return func_ ? func_(config) : base::Status();
    case Kind::kJoined:
      for (const RequestOption& member : members()) {
        KIV_RETURN_IF_ERROR(member.Apply(config));
      }
      return {};
    // Markers leave the record unchanged; they matter only to code that looks at an option's kind.
    case Kind::kCallBoundary:
    case Kind::kWithoutMessageThreads:
    case Kind::kWithoutEnvironmentDefaults:
      return {};
  }
  return {};
}

// The result is a plain function option, so HasCredentialOption does not count it.
RequestOption RequestOption::SettingsOnly() const { return FromFunc(settings_); }

const std::vector<RequestOption>& RequestOption::members() const {
  // Lets the function return a valid reference for options that are not joined.
  static const std::vector<RequestOption> kNone;
  return members_ ? *members_ : kNone;
}

RequestOption Join(RequestOptions options) {
  RequestOption o(RequestOption::Kind::kJoined);
  // Copies of a joined option share this one immutable list.
  o.members_ = std::make_shared<const std::vector<RequestOption>>(std::move(options));
  return o;
}

RequestOption CallBoundary() { return RequestOption::Marker(RequestOption::Kind::kCallBoundary); }

RequestOption WithoutMessageThreads() {
  return RequestOption::Marker(RequestOption::Kind::kWithoutMessageThreads);
}

RequestOption WithoutEnvironmentDefaults() {
  return RequestOption::Marker(RequestOption::Kind::kWithoutEnvironmentDefaults);
}

namespace {

// Nested members are spliced in where their group stood: [a, Join(b, Join(c)), d] becomes a, b, c,
// d, and an empty group disappears.
void FlattenInto(const RequestOptions& options, RequestOptions& out) {
  for (const RequestOption& o : options) {
    if (o.kind() == RequestOption::Kind::kJoined) {
      FlattenInto(o.members(), out);
    } else {
      out.push_back(o);
    }
  }
}

// Descends into joined options, so a marker or credential is found however deeply it is nested.
bool HoldsKind(const RequestOptions& options, RequestOption::Kind kind) {
  for (const RequestOption& o : options) {
    if (o.kind() == kind) return true;
    if (o.kind() == RequestOption::Kind::kJoined && HoldsKind(o.members(), kind)) return true;
  }
  return false;
}

}  // namespace

RequestOptions Flatten(const RequestOptions& options) {
  RequestOptions out;
  // Only a starting size; joined options can expand to more entries.
  out.reserve(options.size());
  FlattenInto(options, out);
  return out;
}

bool HasCredentialOption(const RequestOptions& options) {
  return HoldsKind(options, RequestOption::Kind::kCredential);
}

bool SupportsMessageThreads(const RequestOptions& options) {
  return !HoldsKind(options, RequestOption::Kind::kWithoutMessageThreads);
}

bool HasWithoutEnvironmentDefaults(const RequestOptions& options) {
  return HoldsKind(options, RequestOption::Kind::kWithoutEnvironmentDefaults);
}

}  // namespace kiv::sdk
