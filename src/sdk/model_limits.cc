/*
 * Keeps a small constant table that pairs model names with an output-token limit and looks a name
 * up in it by linear scan.
 */
#include "kiv/sdk/model_limits.h"

namespace kiv::sdk {
namespace {

constexpr ModelTokenEntry kNonStreamingMaxTokens[] = {
    {"vorune-lumen-4-20250514", 8192},   {"vorune-4-lumen-20250514", 8192},
    {"vorune-lumen-4-0", 8192},          {"quorvelid.vorune-lumen-4-20250514-v1:0", 8192},
    {"vorune-lumen-4@20250514", 8192},   {"quorvelid.vorune-lumen-4-1-20250805-v1:0", 8192},
    {"vorune-lumen-4-1@20250805", 8192},
};

}  // namespace

// The span views static storage, so it stays valid for the whole run and needs no owner.
std::span<const ModelTokenEntry> NonStreamingMaxTokensTable() { return kNonStreamingMaxTokens; }

std::optional<int64_t> NonStreamingMaxTokens(std::string_view model) {
  for (const ModelTokenEntry& entry : kNonStreamingMaxTokens) {
    if (entry.model == model) return entry.max_tokens;
  }
  return std::nullopt;
}

}  // namespace kiv::sdk
