// The record through which the environment worker lends a work item's lease and its
// memory-store hooks to the tool runner and the built-in tools. It travels in the request
// context; a reader whose context carries none gets an empty record and uses its own defaults.
#ifndef KIV_BASE_WORK_LEASE_H_
#define KIV_BASE_WORK_LEASE_H_

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <kiv/base/context.h>
#include <kiv/base/error.h>

namespace kiv::base::worklease {

struct Lease {
  // The lease's current time-to-live.
  std::function<std::chrono::nanoseconds()> ttl;
  // Ends when the lease is lost (not when the item ends normally).
  std::optional<Context> until_lost;
  // Called after a tool call was cut off (timed out or stopped).
  std::function<void()> tool_stopped;
  // Offered every write of the file tools first. True: the write went through the memory store
  // and the tool writes nothing itself. An error fails the tool call with it. `expected` is
  // the content the caller loaded before the change, absent for a whole-file write.
  std::function<Result<bool>(const Context& ctx, const std::string& path, std::string_view content,
                             std::optional<std::string_view> expected)>
      write_memory_file;
  // Called by the shell tool after each command; a non-empty text is added to its output.
  std::function<std::string(const Context& ctx)> save_memory_files;
};

// A child of `ctx` carrying a copy of `lease`.
Context NewContext(const Context& ctx, Lease lease);
// The carried record, or none.
std::optional<Lease> FromContext(const Context& ctx);

}  // namespace kiv::base::worklease

#endif  // KIV_BASE_WORK_LEASE_H_
