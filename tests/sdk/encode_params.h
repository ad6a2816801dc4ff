#ifndef KIV_TESTS_SDK_ENCODE_PARAMS_H_
#define KIV_TESTS_SDK_ENCODE_PARAMS_H_

#include <string>

namespace kiv::sdk {

// The JSON body a parameter record writes, or "error: " and the reason it refused.
template <class T>
std::string Encode(const T& params) {
  std::string out;
  auto s = params.AppendJSON(&out);
  return s ? out : "error: " + s.error().message();
}

}  // namespace kiv::sdk

#endif  // KIV_TESTS_SDK_ENCODE_PARAMS_H_
