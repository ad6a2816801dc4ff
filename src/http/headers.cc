#include "kiv/http/headers.h"

#include <algorithm>

#include <kiv/base/ascii.h>

namespace kiv::http {

namespace {

bool IsTokenChar(char c) {
  if (base::IsAsciiAlnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  // A name with characters outside the token set is left alone, as it cannot be a real field
  // name and rewriting it would only hide the problem.
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? base::ToAsciiUpper(c) : base::ToAsciiLower(c);
    upper = c == '-';
  }
  return out;
}

std::string_view Headers::Get(std::string_view name) const {
  for (const Field& f : fields_) {
    if (base::EqualFold(f.first, name)) return f.second;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& f) { return base::EqualFold(f.first, name); });
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Field& f : fields_) {
    if (base::EqualFold(f.first, name)) out.push_back(f.second);
  }
  return out;
}

void Headers::Set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return base::EqualFold(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  // The field keeps its place but takes the new spelling of the name.
  first->first.assign(name);
  first->second.assign(value);
  fields_.erase(std::remove_if(first + 1, fields_.end(),
                               [&](const Field& f) { return base::EqualFold(f.first, name); }),
                fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return base::EqualFold(f.first, name); }),
                fields_.end());
}

}  // namespace kiv::http
