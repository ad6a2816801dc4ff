#ifndef KIV_CLI_VERSION_H_
#define KIV_CLI_VERSION_H_

namespace kiv::cli {

inline constexpr char kProgramName[] = "kiv";
inline constexpr char kVersion[] = "2.17.0";
// The day this version was released: the manual page carries it, so that two runs write the
// same page.
inline constexpr char kReleaseDate[] = "2026-12-29";

}  // namespace kiv::cli

#endif  // KIV_CLI_VERSION_H_
