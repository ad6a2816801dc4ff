// Desired bodies: a source's body with every reference written as the API expects, ids and
// pinned versions taken from the current targets; a copy only where a reference is written.
#include "apply/body_path.h"
#include "apply/loader.h"

namespace kiv::apply {

base::Result<DesiredBody> BodyBuilder::Build(const Source& source,
                                             const std::map<std::string, Target>& targets) const {
  DesiredBody out;
  const KindRules& rules = registry_->RulesOrZero(source.kind);
  for (const std::string& path : rules.write_only) out.sensitive[path] = true;
  auto it = slots_->find(source.key);
  if (it == slots_->end() || it->second.empty()) {
    out.body.shared = &source.body;
    return out;
  }
  out.body.built = source.body;  // values own their members: the copy shares nothing
  for (const ResolvedSlot& slot : it->second) {
    List values;
    for (const SlotEntry& e : slot.entries) {
      if (e.target_key.empty()) {
        values.push_back(e.value);
        continue;
      }
      auto t = targets.find(e.target_key);
      if (t == targets.end()) {
        return base::Fail(source.key + ": internal error: " + e.target_key +
                          " was not resolved before its dependent");
      }
      Target target = t->second;
      target.pinned = target.versioned && e.pinned;
      if (!target.known || (target.pinned && !target.version)) out.unresolved = true;
      auto value = WithExtra(slot.ref.ref.Encode(target), e.extra);
      if (!value) {
        return base::Fail(
            base::Error::Wrap(source.key + ": `" + slot.ref.path + "`", value.error()));
      }
      values.push_back(std::move(*value));
    }
    if (slot.ref.ref.list) {
      SetPath(out.body.built, slot.ref.path, Value(std::move(values)));
    } else if (values.size() != 1) {
      return base::Fail(source.key + ": `" + slot.ref.path + "` resolved to " +
                        std::to_string(values.size()) + " values but takes exactly one");
    } else {
      SetPath(out.body.built, slot.ref.path, std::move(values[0]));
    }
  }
  return out;
}

}  // namespace kiv::apply
