// A reply view together with the parsed text it reads from, so it can outlive the call that
// produced it: a record operation's result, and the element type of the Messages event streams
// and of accumulated messages.
#ifndef KIV_SDK_OWNED_H_
#define KIV_SDK_OWNED_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <kiv/base/error.h>
#include <kiv/json/document.h>
#include <kiv/json/scanner.h>

namespace kiv::sdk {

template <class T>
class Owned {
 public:
  Owned() = default;  // a view of nothing: every member missing, RawJSON empty
  explicit Owned(std::string json_text) : Owned(json::Document::Parse(std::move(json_text))) {}
  // A view of the root of a parsed text it shares.
  explicit Owned(std::shared_ptr<const json::Document> document)
      : document_(std::move(document)), view_(document_->root()) {}

  // Refuses text that is not one JSON value, as an event's data must be.
  base::Status UnmarshalJSON(std::string data) {
    KIV_ASSIGN_OR_RETURN(json::Document doc, json::Document::ParseValid(std::move(data)));
    *this = Owned(std::move(doc));
    return {};
  }

  const T& operator*() const { return view_; }
  const T* operator->() const { return &view_; }
  std::string_view RawJSON() const { return view_.RawJSON(); }

 private:
  explicit Owned(json::Document document)
      : Owned(std::make_shared<const json::Document>(std::move(document))) {}

  std::shared_ptr<const json::Document> document_;
  T view_;
};

}  // namespace kiv::sdk

#endif  // KIV_SDK_OWNED_H_
