#ifndef KIV_CLI_VERSION_H_
#define KIV_CLI_VERSION_H_

namespace kiv::cli {

inline constexpr char kProgramName[] = "kiv";
inline constexpr char kVersion[] = "2.17.0";

}  // namespace kiv::cli

#endif  // KIV_CLI_VERSION_H_
