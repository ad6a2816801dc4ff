// Reply unions and the choice of a request union's variant. A reply union is one flat record of
// every variant's members; its variant is named by a discriminator member and read by re-wrapping
// the same node as that variant's record. A request union read back from JSON picks its variant
// by its registered discriminator, by one derived from its variants' constant members, or by the
// best fit of the variants' fit counters (exactness.h).
#ifndef KIV_JSON_UNION_H_
#define KIV_JSON_UNION_H_

#include <map>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/json/exactness.h>
#include <kiv/json/record.h>
#include <kiv/json/type_desc.h>

namespace kiv::json {

class UnionView : public RecordView {
 public:
  using RecordView::RecordView;

 protected:
  // The variant whose value equals `value` exactly (letter case counted), or -1.
  static int MatchVariant(const TypeDesc& desc, std::string_view value) {
    for (size_t i = 0; i < desc.variants.size(); ++i) {
      if (desc.variants[i].value == value) return static_cast<int>(i);
    }
    return -1;
  }
};

// Adds to `fit` how well `node` fits the record `desc`, as the reply decoder counts it. Strict
// scoring turns every coercion into a member failure.
void ScoreRecord(const TypeDesc& desc, View node, bool strict, Exactness* fit);

// The member name and values derived from the variants' constant members: the key with the
// most values that select exactly one variant (ties: the smaller key). A variant whose member
// under that key is no constant but has a closed set of legal texts is named by those texts too.
// Empty key and no values when no key selects any variant.
struct DerivedDiscriminator {
  std::string_view key;
  std::map<std::string_view, int> variants;  // value -> the one variant it names
};
DerivedDiscriminator DeriveDiscriminator(const TypeDesc& union_desc);

// The derived key of the union `*kDesc`, derived once, by whichever thread reads it first; the
// generated descriptors name it as their `derived`.
template <const TypeDesc* kDesc>
const DerivedDiscriminator& DerivedOnce() {
  static const DerivedDiscriminator derived = DeriveDiscriminator(*kDesc);
  return derived;
}

// The index of the variant of `union_desc` that `node` decodes into. Fails with
// "apijson: was not able to find discriminated union variant" when a registered discriminator
// matches no variant, "apijson: was not able to coerce type as union" when nothing fits, and
// "apijson: was not able to coerce type as union strictly" when strict and the best fit is
// imperfect. `fit` receives the counters as the enclosing decode would.
base::Result<int> ChooseVariant(const TypeDesc& union_desc, View node, bool strict, Exactness* fit);

}  // namespace kiv::json

#endif  // KIV_JSON_UNION_H_
