#include "kiv/sdk/messages/beta_tool.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

namespace kiv::sdk::messages {
namespace {

// The error of a call that threw, with `text`; the fixed text when there is none (a what() may
// give a null pointer) or building it throws; `spare` when there is no memory left for it.
base::Error Thrown(const char* text, base::Error& spare) {
  try {
    if (text != nullptr) return base::Error(std::string(text));
  } catch (const std::bad_alloc&) {
    return std::move(spare);
  } catch (...) {
  }
  try {
    return base::Error(std::string(kToolThrew));
  } catch (...) {
    return std::move(spare);
  }
}

}  // namespace

base::Result<std::vector<api::BetaToolResultBlockParamContentUnion>> ExecuteTool(
    BetaTool& tool, const base::Context& ctx, std::string_view input) {
  // Made before the call: once memory has run out, there may be none for the text.
  base::Error out_of_memory("out of memory");
  try {
    return tool.Execute(ctx, input);
  } catch (const std::bad_alloc&) {
    return base::Fail(std::move(out_of_memory));
  } catch (const std::exception& e) {
    return base::Fail(Thrown(e.what(), out_of_memory));
  } catch (...) {
    return base::Fail(Thrown(kToolThrew, out_of_memory));
  }
}

}  // namespace kiv::sdk::messages
