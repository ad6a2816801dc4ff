// The largest output-token count (a request's max_tokens) that a non-streaming Messages request
// may ask of a few models: above it the reply could take longer than the call may wait, so the
// request must stream. Models without an entry have no limit of their own.
#ifndef KIV_SDK_MODEL_LIMITS_H_
#define KIV_SDK_MODEL_LIMITS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kiv::sdk {

struct ModelTokenEntry {
  std::string_view model;
  int64_t max_tokens;
};

// Seven spellings of two releases of one model family: the dated identifier, the same with the
// version first, the undated alias, and the Bedrock and Google Cloud identifiers of both
// releases.
std::span<const ModelTokenEntry> NonStreamingMaxTokensTable();

// The entry for `model`, matched exactly (case counts; no prefixes, trimming or aliases).
std::optional<int64_t> NonStreamingMaxTokens(std::string_view model);

}  // namespace kiv::sdk

#endif  // KIV_SDK_MODEL_LIMITS_H_
