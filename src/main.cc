// kiv: the command line of the Vorune Developer Platform.
#include <malloc.h>

#include <string>
#include <vector>

#include <kiv/base/child_signals.h>
#include <kiv/base/context.h>
#include <kiv/base/signal_cleanup.h>
#include <kiv/base/standard_descriptors.h>

#include "cli/output/show_json.h"
#include "cli/output/writer.h"
#include "cli/parser/parser.h"
#include "cli/parser/process_stdout.h"
#include "cli/root/out_of_memory.h"
#include "cli/root/report.h"
#include "cli/root/root.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: `kiv ... >&-` must not hand number 1 to a socket that
  // then receives the listing, and a write of the output must fail there as it would have.
  kiv::base::FillClosedStandardDescriptors();
  // Replies of many megabytes are read, indexed and dropped page after page. A fixed threshold
  // keeps every buffer of a quarter megabyte or more in a mapping of its own, given back when it
  // is freed; the allocator's own threshold rises with the buffers freed, after which the next
  // page's growing buffers stay in its heap and peak memory grows with the number of pages.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  // A write past the file-size limit fails with an error the write's caller reports (its
  // temporary file removed, the work item stopped) instead of ending kiv midway.
  kiv::base::IgnoreFileSizeSignal();
  // An interrupt, termination or hang-up takes the temporary files of unfinished writes (a
  // download, a lockfile, credentials) with it, and the process still ends by that signal.
  kiv::base::InstallSignalCleanup();
  kiv::cli::root::EndOutOfMemoryAsRefusal();
  std::vector<std::string> args(argv, argv + argc);
  kiv::cli::RunOptions options;
  // A completion run hands every word to the completion command as typed.
  for (const std::string& arg : args) options.skip_flag_parsing |= arg == "__complete";

  std::string usage;
  kiv::cli::ErrorOutputFlags error_flags;
  kiv::cli::RunIo io = kiv::cli::ProcessIo(&usage, &error_flags);
  kiv::base::Status status = kiv::cli::root::RunWithinMemory([&] {
    return kiv::cli::Execute(kiv::cli::root::Root(), args, kiv::base::Context::Background(), io,
                             options);
  });
  // Standard output is buffered in blocks when it is no terminal: what the run printed there goes
  // out now, before any report, so that a log of both streams holds the report after it, not
  // inside it. Text that could not be written (a full device, a closed descriptor) fails a run
  // that succeeded; a reader gone from standard output, or a full device, never keeps a failed
  // run's report from standard error.
  const int output_failure = kiv::cli::FinishProcessStdout();
  kiv::cli::output::Writer& err = kiv::cli::output::ProcessStderr();
  if (status) {
    if (output_failure == 0) return 0;
    return kiv::cli::root::ReportError(
        kiv::cli::output::FileError("write", "/dev/stdout", output_failure), "", error_flags, err);
  }
  return kiv::cli::root::ReportError(status.error(), usage, error_flags, err);
}
