#ifndef KIV_CLI_VERSION_H_
#define KIV_CLI_VERSION_H_

namespace cli {

inline constexpr char kProgramName[] = "kiv";
inline constexpr char kVersion[] = "2.17.0";

}  // namespace cli

#endif  // KIV_CLI_VERSION_H_
