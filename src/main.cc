// kiv: the command line of the Vorune Developer Platform.
#include <cstdio>
#include <cstring>

#include "cli/version.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
      std::printf("%s version %s\n", cli::kProgramName, cli::kVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "%s %s: commands are not available in this build yet\n", cli::kProgramName,
               cli::kVersion);
  return 1;
}
