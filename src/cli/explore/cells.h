// The text of one table cell: a value summarised on one line and made safe for the terminal.
// Nested objects and arrays are summarised, not shown in full; the table cuts what is too wide.
#ifndef KIV_CLI_EXPLORE_CELLS_H_
#define KIV_CLI_EXPLORE_CELLS_H_

#include <string>
#include <string_view>

#include <kiv/json/document.h>

namespace kiv::cli::explore {

// CellText made terminal-safe: no line break or control character survives (a line break
// shows as \n, ESC as \x1b).
std::string FormatValue(json::View value, bool raw);

// In raw mode the compact JSON text; else an object's or array's summary, a string's decoded
// text, or the raw text of a number or word. A missing value gives "".
std::string CellText(json::View value, bool raw);

// {name:value, ...} over every member in order, each as FormatObjectKey gives it.
std::string FormatObject(json::View value);

// name:{…}, name:[…], name:"text" (cut to 24 cells with "…"), or name:raw.
std::string FormatObjectKey(std::string_view name, json::View value);

// [], [...1 item...] or [...N items...].
std::string FormatArray(json::View value);

}  // namespace kiv::cli::explore

#endif  // KIV_CLI_EXPLORE_CELLS_H_
