// Dates, date-times and times of day given in any of several common layouts, kept in one
// normalised text form: 2026-01-31, 2026-01-31T09:30:00+02:00 (Z for offset zero), 09:30:00.
#ifndef KIV_CLI_REQUESTFLAG_DATES_H_
#define KIV_CLI_REQUESTFLAG_DATES_H_

#include <string>
#include <string_view>

#include <kiv/base/error.h>

namespace kiv::requestflag {

base::Result<std::string> NormalizeDate(std::string_view text);
base::Result<std::string> NormalizeDateTime(std::string_view text);
base::Result<std::string> NormalizeTime(std::string_view text);

}  // namespace kiv::requestflag

#endif  // KIV_CLI_REQUESTFLAG_DATES_H_
