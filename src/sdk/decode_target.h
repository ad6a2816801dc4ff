// Where a successful reply body goes: the target a call's record carries.
#ifndef KIV_SDK_DECODE_TARGET_H_
#define KIV_SDK_DECODE_TARGET_H_

#include <functional>
#include <memory>
#include <string>

#include <kiv/base/error.h>

namespace kiv::sdk {

struct Reply;

class DecodeTarget {
 public:
  enum class Kind { kNone, kBytes, kJson, kRaw };
  using JsonDecoder = std::function<base::Status(std::string body)>;

  DecodeTarget() = default;
  // The body as it came, whatever its content type.
  static DecodeTarget Bytes(std::string* out);
  // A JSON body through the target's own decoding; any other content type is refused.
  static DecodeTarget Json(JsonDecoder decode);
  // The reply left open for the caller (streams, downloads); never buffered.
  static DecodeTarget Raw(std::shared_ptr<Reply>* out);

  Kind kind() const { return kind_; }
  std::string* bytes() const { return bytes_; }
  const JsonDecoder& json() const;
  std::shared_ptr<Reply>* raw() const { return raw_; }

  // The same kind and the same location: copies of one target, never two targets that merely
  // look alike.
  bool SameAs(const DecodeTarget& other) const;

 private:
  Kind kind_ = Kind::kNone;
  std::string* bytes_ = nullptr;
  // Shared, so that the copies of one decoder can be told from another decoder.
  std::shared_ptr<const JsonDecoder> json_;
  std::shared_ptr<Reply>* raw_ = nullptr;
};

}  // namespace kiv::sdk

#endif  // KIV_SDK_DECODE_TARGET_H_
