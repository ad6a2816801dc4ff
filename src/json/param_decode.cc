#include "kiv/json/param_decode.h"

#include <string>
#include <string_view>
#include <utility>

namespace kiv::json {

View ParamObjectReader::Find(std::string_view key) const {
  View found;
  for (View m : node_) {
    if (m.key() == key) found = m;
  }
  return found;
}

void ParamObjectReader::Read(std::string_view key, void* out,
                             void (*read)(View v, void* out)) const {
  View v = Find(key);
  if (v.exists()) read(v, out);
}

void ParamObjectReader::KeepUndeclared(const TypeDesc& desc, ParamMeta* meta) const {
  if (KeepsUnreadAsReceived()) return;
  ExtraFields extras;
  for (View m : node_) {
    if (desc.Find(m.key()) == nullptr) {
      // A later duplicate key wins, as it does for a declared member.
      extras.insert_or_assign(std::string(m.key()), ExtraValue::Raw(std::string(m.RawJSON())));
    }
  }
  if (!extras.empty()) meta->SetExtraFields(std::move(extras));
}

base::Status UnmarshalInto(std::string_view text, const TypeDesc& desc, void* out,
                           base::Status (*decode)(void* out, View root)) {
  KIV_RETURN_IF_ERROR(Validate(text));
  Document doc = Document::Parse(std::string(text));
  View root = doc.root();
  // Inside a record a value of the wrong kind is only a member left unset; a whole record
  // read from a number or a string is the caller's mistake, not an empty request.
  if (desc.form == TypeForm::kParams && !root.IsObject() && !root.IsNull()) {
    return base::Fail("cannot read a JSON " + std::string(KindName(root)) +
                      " into the request record " + std::string(desc.name));
  }
  return decode(out, root);
}

}  // namespace kiv::json
