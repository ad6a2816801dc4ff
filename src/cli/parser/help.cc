#include "cli/parser/help.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <kiv/base/ascii.h>
#include <kiv/base/quote.h>

#include "cli/parser/tabwriter.h"

namespace kiv::cli {
namespace {

using requestflag::Flag;
using requestflag::InnerFlag;

// Appends `text`, its continuation lines indented by `offset` spaces; empty lines stay empty.
void AppendWrapped(std::string& out, std::string_view text, size_t offset) {
  while (true) {
    const size_t end = text.find('\n');
    out += text.substr(0, end);
    if (end == text.npos) return;
    out += '\n';
    text.remove_prefix(end + 1);
    if (!text.empty() && text.front() != '\n') out.append(offset, ' ');
  }
}

// "--name placeholder, -n placeholder": every name, one-letter ones with a single dash.
void AppendNames(std::string& out, std::string_view name, Names aliases,
                 std::string_view placeholder) {
  bool first = true;
  auto one = [&](std::string_view n) {
    if (n.empty()) return;
    if (!first) out += ", ";
    first = false;
    out += n.size() == 1 ? "-" : "--";
    out += n;
    if (!placeholder.empty()) {
      out += ' ';
      out += placeholder;
    }
  };
  one(name);
  for (std::string_view alias : aliases) one(alias);
}

void AppendEnvHint(std::string& out, Names env_vars) {
  if (env_vars.empty()) return;
  out += " [";
  for (size_t i = 0; i < env_vars.size(); ++i) {
    if (i > 0) out += ", ";
    out += '$';
    out += env_vars[i];
  }
  out += ']';
}

// The default help shows: the table's text, or for the parser's own options the default value.
std::string DefaultText(const FlagSpec& decl) {
  if (!decl.default_text.empty() || !decl.global || !decl.has_default) {
    return std::string(decl.default_text);
  }
  switch (decl.kind) {
    case ValueKind::kText:
    case ValueKind::kOptText:
      return decl.default_value.empty() ? "" : base::Quote(decl.default_value);
    case ValueKind::kBool:
      return decl.default_value == "true" ? "true" : "";
    default:
      return std::string(decl.default_value);
  }
}

void AppendEntry(std::string& out, const Flag& flag) {
  const FlagSpec& decl = flag.decl();
  std::string_view placeholder;
  if (flag.TakesValue()) placeholder = flag.TypeName().empty() ? "value" : flag.TypeName();
  const size_t names_start = out.size();
  if (decl.inverse) {
    out += "--[no-]";
    out += decl.name;
  } else {
    AppendNames(out, decl.name, decl.aliases, placeholder);
  }
  if (flag.IsMultiValueFlag()) {
    const std::string names = out.substr(names_start);
    out += " [ ";
    out += names;
    out += " ]";
  }
  out += '\t';
  // The usage and its default are trimmed as one text.
  std::string_view usage = base::TrimLeft(decl.usage);
  const std::string default_text = DefaultText(decl);
  if (!flag.IsRequired() && !decl.hide_default && !default_text.empty()) {
    out += usage;
    if (!usage.empty()) out += ' ';
    out += "(default: ";
    out += default_text;
    out += ')';
  } else {
    out += base::TrimRight(usage);
  }
  AppendEnvHint(out, decl.env_vars);
}

void AppendEntry(std::string& out, const InnerFlag& flag) {
  const InnerFlagSpec& decl = flag.decl();
  std::string_view placeholder;
  if (flag.TakesValue()) placeholder = flag.TypeName().empty() ? "value" : flag.TypeName();
  out += "  ";
  AppendNames(out, decl.name, decl.aliases, placeholder);
  out += '\t';
  out += base::TrimLeft(base::TrimRight(decl.usage));
}

// A line of an options section: a flag, one of its inner flags, or a fixed text of the
// parser's own options. Entries are written when listed, so no line is held as a text.
struct OptionLine {
  const FlagSpec* flag = nullptr;
  const InnerFlagSpec* inner = nullptr;  // with `flag` its outer flag
  std::string_view fixed = {};
};

// The category a line is grouped under; none for inner flags, which follow their outer flag
// only in the ungrouped listing.
std::optional<std::string_view> CategoryOf(const OptionLine& line) {
  if (line.inner != nullptr) return std::nullopt;
  return line.flag != nullptr ? line.flag->category : std::string_view();
}

void AppendEntry(std::string& out, const OptionLine& line) {
  if (line.flag == nullptr) {
    out += line.fixed;
  } else if (line.inner == nullptr) {
    AppendEntry(out, Flag(*line.flag));
  } else {
    AppendEntry(out, InnerFlag(*line.inner, nullptr));
  }
}

// At most the lines AddOptions adds for `flags`.
size_t MaxOptionLines(std::span<const FlagSpec> flags) {
  size_t count = flags.size();
  for (const FlagSpec& decl : flags) count += decl.inner_flags.size();
  return count;
}

void AddOptions(std::span<const FlagSpec> flags, std::vector<OptionLine>& lines,
                bool globals_only = false) {
  for (const FlagSpec& decl : flags) {
    if (!decl.hidden && (!globals_only || decl.global)) lines.push_back({.flag = &decl});
    if (globals_only || decl.hidden) continue;
    for (const InnerFlagSpec& inner : decl.inner_flags) {
      lines.push_back({.flag = &decl, .inner = &inner});
    }
  }
}

// The distinct categories of `items` (those `category_of` gives one), in name order ("" first).
template <typename T, typename CategoryOf>
std::vector<std::string_view> Categories(const std::vector<T>& items, CategoryOf category_of) {
  std::vector<std::string_view> names;
  for (const T& item : items) {
    const std::optional<std::string_view> category = category_of(item);
    if (category && std::find(names.begin(), names.end(), *category) == names.end()) {
      names.push_back(*category);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

void AppendOptionSection(std::string& out, std::string_view title,
                         const std::vector<OptionLine>& lines) {
  if (lines.empty()) return;
  out += "\n\n";
  out += title;
  bool any_category = std::any_of(lines.begin(), lines.end(), [](const OptionLine& l) {
    return CategoryOf(l).value_or("") != "";
  });
  if (!any_category) {
    std::string entry;
    for (const OptionLine& line : lines) {
      out += "\n   ";
      entry.clear();
      AppendEntry(entry, line);
      AppendWrapped(out, entry, 6);
    }
    return;
  }
  // Grouped by category, in name order, the flags without one first. Inner flags carry no
  // category and are not part of the grouped listing.
  auto category_of = [](const OptionLine& l) { return CategoryOf(l); };
  for (std::string_view name : Categories(lines, category_of)) {
    out += "\n   ";
    if (!name.empty()) {
      out += name;
      out += "\n\n   ";
    }
    bool first = true;
    for (const OptionLine& line : lines) {
      if (CategoryOf(line) != name) continue;
      if (!first) out += "\n   ";
      first = false;
      AppendEntry(out, line);
    }
    out += '\n';
  }
  if (out.ends_with('\n')) out.pop_back();
}

// The COMMANDS list holds the table's commands and, as nullptr, the `help` command that the
// parser adds.
constexpr std::string_view kHelpNames = "help, h";

size_t CommandNamesSize(const CommandSpec* c) {
  if (c == nullptr) return kHelpNames.size();
  size_t size = c->name.size();
  for (std::string_view a : c->aliases) size += 2 + a.size();
  return size;
}

void AppendCommandNames(std::string& out, const CommandSpec* c) {
  if (c == nullptr) {
    out += kHelpNames;
    return;
  }
  out += c->name;
  for (std::string_view a : c->aliases) {
    out += ", ";
    out += a;
  }
}

std::string_view Usage(const CommandSpec* c) { return c == nullptr ? kHelpCommandUsage : c->usage; }

std::string_view CategoryOf(const CommandSpec* c) {
  return c == nullptr ? std::string_view() : c->category;
}

std::vector<const CommandSpec*> VisibleCommands(const CommandSpec& c) {
  std::vector<const CommandSpec*> out;
  out.reserve(c.commands.size() + 1);
  for (const CommandSpec* sub : c.commands) {
    if (!sub->hidden) out.push_back(sub);
  }
  if (!c.commands.empty() && !c.hide_help_command) out.push_back(nullptr);
  return out;
}

// Names padded by hand to two columns past the longest, usage lines indented under each other;
// only the commands of `category` when one is given.
void AppendPlainCommands(std::string& out, const std::vector<const CommandSpec*>& commands,
                         std::optional<std::string_view> category) {
  auto listed = [&](const CommandSpec* c) { return !category || CategoryOf(c) == *category; };
  size_t longest = 0;
  for (const CommandSpec* c : commands) {
    if (listed(c)) longest = std::max(longest, CommandNamesSize(c));
  }
  const size_t usage_column = longest + 5;
  for (const CommandSpec* c : commands) {
    if (!listed(c)) continue;
    out += "\n   ";
    AppendCommandNames(out, c);
    out.append(usage_column - (CommandNamesSize(c) + 3), ' ');
    AppendWrapped(out, Usage(c), usage_column);
  }
}

void AppendCommands(std::string& out, const CommandSpec& c, bool by_category) {
  const std::vector<const CommandSpec*> commands = VisibleCommands(c);
  if (commands.empty()) return;
  out += "\n\nCOMMANDS:";
  if (!by_category) {
    AppendPlainCommands(out, commands, std::nullopt);
    return;
  }
  auto category_of = [](const CommandSpec* c) { return std::optional(CategoryOf(c)); };
  for (std::string_view name : Categories(commands, category_of)) {
    if (name.empty()) {
      AppendPlainCommands(out, commands, name);
      continue;
    }
    out += "\n\n   ";
    out += name;
    out += ':';
    for (const CommandSpec* l : commands) {
      if (CategoryOf(l) != name) continue;
      out += "\n     ";
      AppendCommandNames(out, l);
      out += '\t';
      out += Usage(l);
    }
  }
}

void AppendFullName(std::string& out, std::span<const CommandSpec* const> lineage) {
  for (size_t i = 0; i < lineage.size(); ++i) {
    if (i > 0) out += ' ';
    out += lineage[i]->name;
  }
}

}  // namespace

std::string FlagHelpEntry(const Flag& flag) {
  std::string out;
  AppendEntry(out, flag);
  return out;
}

std::string FlagHelpEntry(const InnerFlag& flag) {
  std::string out;
  AppendEntry(out, flag);
  return out;
}

std::string CommandHelp(std::span<const CommandSpec* const> lineage) {
  const CommandSpec& c = *lineage.back();
  const bool is_root = lineage.size() == 1;
  const bool has_commands = !c.commands.empty();

  std::vector<OptionLine> own_lines;
  own_lines.reserve(MaxOptionLines(c.flags) + 2);  // and the help and version options
  AddOptions(c.flags, own_lines);
  own_lines.push_back({.fixed = "--help, -h\tshow help"});
  if (is_root && !c.version.empty())
    own_lines.push_back({.fixed = "--version, -v\tprint the version"});

  // Global options of the ancestors, nearest last as the root declares them first.
  std::vector<OptionLine> global_lines;
  size_t max_global_lines = 0;
  for (size_t i = 0; i + 1 < lineage.size(); ++i) max_global_lines += lineage[i]->flags.size();
  global_lines.reserve(max_global_lines);
  for (size_t i = 0; i + 1 < lineage.size(); ++i) {
    AddOptions(lineage[i]->flags, global_lines, /*globals_only=*/true);
  }

  // Growing to a page of many lines by doubling would touch several times its size.
  std::string out;
  out.reserve(1024 + 96 * (c.commands.size() + own_lines.size() + global_lines.size()));
  out += "NAME:\n   ";
  const size_t name_start = out.size();
  AppendFullName(out, lineage);
  const size_t full_name_size = out.size() - name_start;
  if (!c.usage.empty()) {
    out += " - ";
    AppendWrapped(out, c.usage, full_name_size + 6);
  }
  out += "\n\nUSAGE:\n   ";
  if (!c.usage_text.empty()) {
    AppendWrapped(out, c.usage_text, 3);
  } else {
    AppendFullName(out, lineage);
    if (is_root) {
      out += " [global options]";
      if (has_commands) out += " [command [command options]]";
    } else if (has_commands) {
      out += " [command [command options]]";
    } else {
      out += " [options]";
      if (!global_lines.empty()) out += " [global options]";
    }
    if (!c.args_usage.empty()) {
      out += ' ';
      out += c.args_usage;
    }
  }
  if (is_root && !c.version.empty()) {
    out += "\n\nVERSION:\n   ";
    out += c.version;
  }
  if (!is_root && !c.category.empty()) {
    out += "\n\nCATEGORY:\n   ";
    out += c.category;
  }
  if (!c.description.empty()) {
    out += "\n\nDESCRIPTION:\n   ";
    AppendWrapped(out, c.description, 3);
  }
  AppendCommands(out, c, is_root);
  AppendOptionSection(out, is_root ? "GLOBAL OPTIONS:" : "OPTIONS:", own_lines);
  if (!is_root && !has_commands) AppendOptionSection(out, "GLOBAL OPTIONS:", global_lines);
  out += '\n';
  // The footer is part of the same aligned text, so its own columns line up too.
  out += c.help_footer;
  return AlignColumns(std::move(out));
}

}  // namespace kiv::cli
