#include "cli/parser/help.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/gotext.h"
#include "cli/parser/tabwriter.h"

namespace cli {
namespace {

using requestflag::Flag;
using requestflag::FlagSet;
using requestflag::InnerFlag;

// Continuation lines of a multi-line text are indented by `offset` spaces; empty lines stay
// empty.
std::string Wrap(std::string_view text, size_t offset) {
  std::string out;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
    if (!first) {
      out += '\n';
      if (!line.empty()) out.append(offset, ' ');
    }
    out += line;
    first = false;
    if (end == text.npos) break;
    start = end + 1;
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string NamesPart(std::span<const std::string_view> names, std::string_view placeholder) {
  std::string out;
  for (std::string_view name : names) {
    if (name.empty()) continue;
    if (!out.empty()) out += ", ";
    out += name.size() == 1 ? "-" : "--";
    out += name;
    if (!placeholder.empty()) {
      out += ' ';
      out += placeholder;
    }
  }
  return out;
}

std::string EnvHint(Names env_vars) {
  if (env_vars.empty()) return "";
  std::string out = " [";
  for (size_t i = 0; i < env_vars.size(); ++i) {
    if (i > 0) out += ", ";
    out += '$';
    out += env_vars[i];
  }
  return out + "]";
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

std::string EntryFor(const FlagSpec& decl, std::string_view placeholder_word, bool takes_value,
                     bool multi_value, bool required) {
  std::string placeholder;
  if (takes_value) placeholder = placeholder_word.empty() ? "value" : std::string(placeholder_word);
  std::vector<std::string_view> names{decl.name};
  names.insert(names.end(), decl.aliases.begin(), decl.aliases.end());
  std::string names_part;
  if (decl.inverse) {
    names_part = "--[no-]" + std::string(decl.name);
  } else {
    names_part = NamesPart(names, placeholder);
  }
  if (multi_value) names_part = names_part + " [ " + names_part + " ]";
  std::string usage(decl.usage);
  std::string default_text = DefaultText(decl);
  if (!required && !decl.hide_default && !default_text.empty()) {
    usage += " (default: " + default_text + ")";
  }
  return names_part + "\t" + std::string(Trim(usage)) + EnvHint(decl.env_vars);
}

// A help line and the category it is listed under.
struct FlagLine {
  std::string text;
  std::string_view category;
};

void AddFlags(const FlagSet& set, std::vector<FlagLine>& lines, bool globals_only = false) {
  for (const FlagSet::Entry& entry : set.entries()) {
    if (entry.flag != nullptr) {
      const FlagSpec& decl = entry.flag->decl();
      if (decl.hidden || (globals_only && !decl.global)) continue;
      lines.push_back({FlagHelpEntry(*entry.flag), decl.category});
    } else if (!globals_only && !entry.inner->outer()->decl().hidden) {
      lines.push_back({FlagHelpEntry(*entry.inner), {}});
    }
  }
}

void AppendFlagSection(std::string& out, std::string_view title,
                       const std::vector<FlagLine>& lines) {
  if (lines.empty()) return;
  out += "\n\n";
  out += title;
  bool any_category = std::any_of(lines.begin(), lines.end(),
                                  [](const FlagLine& l) { return !l.category.empty(); });
  if (!any_category) {
    for (const FlagLine& line : lines) {
      out += "\n   ";
      out += Wrap(line.text, 6);
    }
    return;
  }
  // Grouped by category, in name order, the flags without one first. Inner flags carry no
  // category and are not part of the grouped listing.
  std::map<std::string_view, std::vector<const FlagLine*>> groups;
  for (const FlagLine& line : lines) {
    if (!line.text.starts_with("  ")) groups[line.category].push_back(&line);
  }
  for (const auto& [name, members] : groups) {
    out += "\n   ";
    if (!name.empty()) {
      out += name;
      out += "\n\n   ";
    }
    for (size_t i = 0; i < members.size(); ++i) {
      out += members[i]->text;
      out += i + 1 == members.size() ? "\n" : "\n   ";
    }
  }
  if (out.ends_with('\n')) out.pop_back();
}

std::string JoinNames(const CommandSpec& c) {
  std::string out(c.name);
  for (std::string_view a : c.aliases) {
    out += ", ";
    out += a;
  }
  return out;
}

// A command as the COMMANDS list shows it.
struct Listed {
  std::string names;
  std::string_view usage;
  std::string_view category;
};

std::vector<Listed> VisibleCommands(const CommandSpec& c) {
  std::vector<Listed> out;
  out.reserve(c.commands.size() + 1);
  for (const CommandSpec* sub : c.commands) {
    if (!sub->hidden) out.push_back({JoinNames(*sub), sub->usage, sub->category});
  }
  if (!c.commands.empty() && !c.hide_help_command) {
    out.push_back({"help, h", kHelpCommandUsage, ""});
  }
  return out;
}

// Names padded by hand to two columns past the longest, usage lines indented under each other.
void AppendPlainCommands(std::string& out, const std::vector<const Listed*>& commands) {
  size_t longest = 0;
  for (const Listed* c : commands) longest = std::max(longest, c->names.size());
  size_t usage_column = longest + 5;
  for (const Listed* c : commands) {
    out += "\n   ";
    out += c->names;
    out.append(usage_column - (c->names.size() + 3), ' ');
    out += Wrap(c->usage, usage_column);
  }
}

void AppendCommands(std::string& out, const CommandSpec& c, bool by_category) {
  std::vector<Listed> commands = VisibleCommands(c);
  if (commands.empty()) return;
  out += "\n\nCOMMANDS:";
  if (!by_category) {
    std::vector<const Listed*> all;
    for (const Listed& l : commands) all.push_back(&l);
    AppendPlainCommands(out, all);
    return;
  }
  std::map<std::string_view, std::vector<const Listed*>> categories;
  for (const Listed& l : commands) categories[l.category].push_back(&l);
  for (const auto& [name, members] : categories) {
    if (name.empty()) {
      AppendPlainCommands(out, members);
      continue;
    }
    out += "\n\n   ";
    out += name;
    out += ':';
    for (const Listed* l : members) {
      out += "\n     ";
      out += l->names;
      out += '\t';
      out += l->usage;
    }
  }
}

std::string FullName(std::span<const CommandSpec* const> lineage) {
  std::string out;
  for (const CommandSpec* c : lineage) {
    if (!out.empty()) out += ' ';
    out += c->name;
  }
  return out;
}

}  // namespace

std::string FlagHelpEntry(const Flag& flag) {
  return EntryFor(flag.decl(), flag.TypeName(), flag.TakesValue(), flag.IsMultiValueFlag(),
                  flag.IsRequired());
}

std::string FlagHelpEntry(const InnerFlag& flag) {
  const InnerFlagSpec& decl = flag.decl();
  std::vector<std::string_view> names{decl.name};
  names.insert(names.end(), decl.aliases.begin(), decl.aliases.end());
  std::string placeholder;
  if (flag.TakesValue()) {
    placeholder = flag.TypeName().empty() ? "value" : std::string(flag.TypeName());
  }
  return "  " + NamesPart(names, placeholder) + "\t" + std::string(Trim(decl.usage));
}

std::string CommandHelp(std::span<const CommandSpec* const> lineage) {
  const CommandSpec& c = *lineage.back();
  const bool is_root = lineage.size() == 1;
  const bool has_commands = !c.commands.empty();
  const std::string full_name = FullName(lineage);

  FlagSet own(c.flags);
  std::vector<FlagLine> own_lines;
  AddFlags(own, own_lines);
  own_lines.push_back({"--help, -h\tshow help", {}});
  if (is_root && !c.version.empty()) own_lines.push_back({"--version, -v\tprint the version", {}});

  // Global options of the ancestors, nearest last as the root declares them first.
  std::vector<std::unique_ptr<FlagSet>> ancestor_sets;
  std::vector<FlagLine> global_lines;
  for (size_t i = 0; i + 1 < lineage.size(); ++i) {
    ancestor_sets.push_back(std::make_unique<FlagSet>(lineage[i]->flags));
    AddFlags(*ancestor_sets.back(), global_lines, /*globals_only=*/true);
  }

  // Growing to a page of many lines by doubling would touch several times its size.
  std::string out;
  out.reserve(1024 + 96 * (c.commands.size() + own_lines.size() + global_lines.size()));
  out += "NAME:\n   ";
  out += full_name;
  if (!c.usage.empty()) out += " - " + Wrap(c.usage, full_name.size() + 6);
  out += "\n\nUSAGE:\n   ";
  if (!c.usage_text.empty()) {
    out += Wrap(c.usage_text, 3);
  } else {
    out += full_name;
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
    out += Wrap(c.description, 3);
  }
  AppendCommands(out, c, is_root);
  AppendFlagSection(out, is_root ? "GLOBAL OPTIONS:" : "OPTIONS:", own_lines);
  if (!is_root && !has_commands) AppendFlagSection(out, "GLOBAL OPTIONS:", global_lines);
  out += '\n';
  // The footer is part of the same aligned text, so its own columns line up too.
  out += c.help_footer;
  return AlignColumns(out);
}

}  // namespace cli
