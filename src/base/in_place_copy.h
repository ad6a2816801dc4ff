// Writing finished contents into an existing file rather than renaming a new file over it, for
// a file whose identity a rename would change: its other hard links, its owner and group, or
// its place in a folder where this user may not create or replace entries.
#ifndef KIV_BASE_IN_PLACE_COPY_H_
#define KIV_BASE_IN_PLACE_COPY_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>
#include <kiv/base/fd.h>

namespace kiv::base {

// Writes all of the file open as `from` (read from its start) over the file open as `to`, cuts
// that to the length written and flushes it to disk. The room the contents take is reserved first,
// so that a full disk fails before the file is touched. The copy is a WholeStep
// (signal_cleanup.h): a signal that ends the process meanwhile, on any thread, ends it once the
// copy is done, and one that began the end before leaves the file as it was. `from_shown` and
// `shown` name the two files in errors.
Status CopyIntoFile(int from, std::string_view from_shown, int to, std::string_view shown);

// A file without a name in `folder` (/tmp when empty), opened for reading and writing, for
// contents that cannot be staged beside their file: a run that stops leaves nothing behind.
Result<Fd> UnnamedScratchFile(const std::string& folder);

}  // namespace kiv::base

#endif  // KIV_BASE_IN_PLACE_COPY_H_
