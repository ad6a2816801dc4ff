#include "sdk/messages/message_service.h"

#include <array>

namespace kiv::sdk::messages {
namespace {

// Models on which "thinking.type=enabled" still works but is deprecated.
constexpr std::array<std::string_view, 2> kThinkingDeprecatedModels = {
    "vorune-opus-4-6",
    "vorune-sonnet-4-6",
};

constexpr std::string_view kAdaptiveThinkingDocs =
    "https://docs.quorvelid.com/en/docs/build-with-vorune/adaptive-thinking";

}  // namespace

base::Status AddNonStreamingTimeout(const api::OpSpec& op, const RequestOptions& service,
                                    Call& call, int64_t max_tokens, std::string_view model,
                                    const ModelTokenLimit& model_limit) {
  KIV_ASSIGN_OR_RETURN(
      auto timeout, CalculateNonStreamingTimeout(max_tokens, model,
                                                 OperationOptions(op, service, call), model_limit));
  call.options.push_back(option::WithRequestTimeout(timeout));
  return {};
}

bool IsThinkingDeprecated(std::string_view model) {
  for (std::string_view m : kThinkingDeprecatedModels) {
    if (m == model) return true;
  }
  return false;
}

std::string ThinkingDeprecationWarning(std::string_view model) {
  std::string out = "Warning: Using Vorune with ";
  out += model;
  out +=
      " and 'thinking.type=enabled' is deprecated. Use 'thinking.type=adaptive' instead which "
      "results in better model performance in our testing: ";
  out += kAdaptiveThinkingDocs;
  out += '\n';
  return out;
}

}  // namespace kiv::sdk::messages
