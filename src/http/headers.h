// HTTP header fields: ordered, multi-valued, names compared without regard to case. Names keep
// the spelling they were set with, as they are sent and dumped that way.
#ifndef KIV_HTTP_HEADERS_H_
#define KIV_HTTP_HEADERS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kiv::http {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value under `name`, or "" when there is none.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;

  // Replaces every value under `name` with one (at the place of the first one).
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

// The canonical spelling of a field name: each dash-separated word capitalised, the rest lower
// case ("content-type" -> "Content-Type"). Names holding characters that no field name may hold
// come back unchanged.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace kiv::http

#endif  // KIV_HTTP_HEADERS_H_
