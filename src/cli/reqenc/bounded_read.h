// Reading what a file reference or piped data brings into a request, with a bound: such a
// value is held whole in memory and copied as it is encoded (JSON, Base64), so an endless
// source such as /dev/zero must end in an error, not in exhausted memory.
#ifndef KIV_CLI_REQENC_BOUNDED_READ_H_
#define KIV_CLI_REQENC_BOUNDED_READ_H_

#include <cstddef>
#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::reqenc {

// 256 MiB: far above any file a request value or a request body sensibly carries, yet small
// enough that the value and its encoded copies fit in a developer machine's memory.
inline constexpr size_t kMaxEmbeddedBytes = size_t{256} << 20;

// Reads `fd` to its end. A regular file larger than `limit` is refused before it is read;
// any other source fails as soon as more than `limit` bytes arrived. `name` is the path the
// errors name; `what` says what was being read, as in "piped data". When memory runs out on
// the way, the rest is read and counted without being kept (up to the limit), so that the
// refusal gives the input's whole size as a file's does: "<shown> (<size>) could not be
// read: out of memory" (yaml::OutOfMemory), where `shown` is `name` unless given.
base::Result<std::string> ReadFdUpTo(int fd, std::string_view name, std::string_view what,
                                     size_t limit = kMaxEmbeddedBytes, std::string_view shown = {});

// Opens `path` and reads it as ReadFdUpTo does.
base::Result<std::string> ReadFileUpTo(const std::string& path, std::string_view what,
                                       size_t limit = kMaxEmbeddedBytes);

// The error for a source larger than `limit`: "read /dev/zero: more than 256 MiB; a file
// reference can bring at most 256 MiB into a request".
base::Error TooLargeError(std::string_view name, std::string_view what, size_t limit);

}  // namespace kiv::reqenc

#endif  // KIV_CLI_REQENC_BOUNDED_READ_H_
