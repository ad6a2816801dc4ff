/*
 * Builds the page as one string by appending roff requests and escaped text in page order. ManPage
 * writes the header and sections, AppendCommand walks the command tree depth first, and both hand
 * flags to AppendFlags. Running text goes through AppendParagraphs, which escapes it line by line
 * with RoffText, while names go through RoffName.
 */
#include "cli/manpage/manpage.h"

#include <algorithm>

#include <kiv/base/ascii.h>

namespace kiv::cli::manpage {
namespace {

// A flag or command name: every hyphen is a real minus sign, so that it can be searched for
// and copied from the rendered page.
std::string RoffName(std::string_view name) {
  std::string out;
  // RoffText has to run first: were the hyphens escaped before it, it would turn the new
  // backslashes into \e. As it is, --no-x becomes \-\-no\-x.
  for (char c : RoffText(name)) {
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

std::string Bold(std::string_view name) { return "\\fB" + RoffName(name) + "\\fP"; }

// Text of several lines and paragraphs in fill mode; `paragraph` starts each paragraph after
// the first (".PP" at the margin, ".IP" inside an indented entry).
void AppendParagraphs(std::string& out, std::string_view text, std::string_view paragraph) {
  bool blank = false;
  bool any = false;
  size_t start = 0;
  // With <=, a text that is empty or ends in a newline yields one last empty line, which writes
  // nothing. Trailing blank lines therefore leave no trace, and several blank lines in a row make
  // one break.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::Trim(text.substr(start, end - start), " \t\r");
    start = end + 1;
    if (line.empty()) {
      // Blank lines before the first text do not count, so the result never opens with a paragraph
      // request.
      blank = any;
      continue;
    }
    if (blank) {
      out += paragraph;
      out += '\n';
    }
    blank = false;
    any = true;
    out += RoffText(line);
    out += '\n';
  }
}

std::string DashedName(std::string_view name) {
  return (name.size() == 1 ? "-" : "--") + std::string(name);
}

// All names share one line and the value is marked once, after the last: output with alias o reads
// --output, -o=value.
std::string FlagHead(const FlagSpec& flag) {
  std::string out;
  auto add = [&](std::string_view name) {
    if (!out.empty()) out += ", ";
    out += Bold(DashedName(name));
  };
  add(flag.name);
  for (std::string_view alias : flag.aliases) add(alias);
  if (flag.inverse) add("no-" + std::string(flag.name));
  if (flag.kind != ValueKind::kBool) out += "=\\fIvalue\\fP";
  return out;
}

// hide_default wins over everything, then default_text; the raw default_value is shown for global
// flags only.
std::string_view DefaultShown(const FlagSpec& flag) {
  if (flag.hide_default) return {};
  if (!flag.default_text.empty()) return flag.default_text;
  if (flag.global && flag.has_default) return flag.default_value;
  return {};
}

void AppendFlags(std::string& out, std::span<const FlagSpec> flags) {
  for (const FlagSpec& flag : flags) {
    if (flag.hidden) continue;
    // .TP takes the next line as the tag of the entry, so the head must stay on a single line.
    out += ".TP\n" + FlagHead(flag) + "\n";
    std::string usage(flag.usage);
    if (std::string_view shown = DefaultShown(flag); !shown.empty()) {
      usage += (usage.empty() ? "(default: " : " (default: ") + std::string(shown) + ")";
    }
    if (flag.required) usage += usage.empty() ? "(required)" : " (required)";
    AppendParagraphs(out, usage, ".IP");
    for (const InnerFlagSpec& inner : flag.inner_flags) {
      out += ".TP\n" + Bold(DashedName(inner.name));
      if (inner.kind != ValueKind::kBool) out += "=\\fIvalue\\fP";
      out += "\n";
      AppendParagraphs(out, inner.usage, ".IP");
    }
  }
}

// `path` holds the command names below the root, separated by spaces, and grows by one name per
// level. Aliases join this command's heading only; they are not passed down.
void AppendCommand(std::string& out, const CommandSpec& command, const std::string& path) {
  std::string heading = path;
  for (std::string_view alias : command.aliases) heading += ", " + std::string(alias);
  out += ".SS \"" + RoffName(heading) + "\"\n";
  AppendParagraphs(out, command.usage, ".PP");
  if (!command.description.empty()) {
    // AppendParagraphs puts breaks only inside one text, so the one between usage and description
    // is written here.
    out += ".PP\n";
    AppendParagraphs(out, command.description, ".PP");
  }
  AppendFlags(out, command.flags);
  for (const CommandSpec* sub : command.commands) {
    if (!sub->hidden) AppendCommand(out, *sub, path + " " + std::string(sub->name));
  }
}

void AppendSynopsis(std::string& out, const CommandSpec& root) {
  // No-fill mode (.nf) keeps the line breaks, so that each name and alias stands on its own line.
  out += ".SH SYNOPSIS\n" + Bold(root.name) + "\n.PP\n.RS 4\n.nf\n";
  for (const FlagSpec& flag : root.flags) {
    if (flag.hidden) continue;
    std::vector<std::string_view> names{flag.name};
    names.insert(names.end(), flag.aliases.begin(), flag.aliases.end());
    for (std::string_view name : names) {
      out += "[" + RoffName(DashedName(name)) + "]";
      if (flag.kind != ValueKind::kBool) out += "=[\\fIvalue\\fP]";
      out += "\n";
    }
  }
  out += ".fi\n.RE\n";
}

}  // namespace

std::string RoffText(std::string_view text) {
  std::string out;
  // The text is assumed to start a line, so a leading dot is guarded even if the caller places it
  // mid-line, where the zero-width \& does not show.
  bool line_start = true;
  for (char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

std::vector<EnvironmentVariable> EnvironmentVariables(std::string_view help_footer) {
  std::vector<EnvironmentVariable> out;
  size_t start = 0;
  while (start < help_footer.size()) {
    size_t end = help_footer.find('\n', start);
    if (end == std::string_view::npos) end = help_footer.size();
    std::string_view line = help_footer.substr(start, end - start);
    start = end + 1;
    size_t tab = line.find('\t');
    // Headings and other prose in the footer drop out here, having no tab or less than three
    // spaces of indent.
    if (!line.starts_with("   ") || tab == std::string_view::npos) continue;
    // The entries are views into the footer, which must outlive them.
    out.push_back(
        {base::Trim(line.substr(0, tab), " \t\r"), base::Trim(line.substr(tab + 1), " \t\r")});
  }
  // Stable, so entries with the same name are all kept, in footer order.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::string ManPage(const CommandSpec& root, int section, std::string_view date,
                    std::span<const EnvironmentVariable> environment) {
  std::string name = RoffName(root.name);
  std::string out = ".TH \"" + name + "\" \"" + std::to_string(section) + "\" \"" + RoffText(date) +
                    "\" \"" + name;
  if (!root.version.empty()) out += " " + RoffName(root.version);
  // After .TH, which resets them: no hyphenation (flag names would break), ragged right.
  out += "\"\n.nh\n.ad l\n";

  // No newline here: the first line of the usage completes this one.
  out += ".SH NAME\n" + name + " \\- ";
  AppendParagraphs(out, root.usage, ".PP");
  AppendSynopsis(out, root);
  if (!root.description.empty()) {
    out += ".SH DESCRIPTION\n";
    AppendParagraphs(out, root.description, ".PP");
  }
  out += ".PP\n\\fBUsage\\fP:\n.PP\n.RS 4\n.nf\n" + name +
         " [GLOBAL OPTIONS] [command [COMMAND OPTIONS]] [ARGUMENTS...]\n.fi\n.RE\n";

  out += ".SH GLOBAL OPTIONS\n";
  AppendFlags(out, root.flags);

  out += ".SH COMMANDS\n";
  for (const CommandSpec* sub : root.commands) {
    if (!sub->hidden) AppendCommand(out, *sub, std::string(sub->name));
  }

  // A section heading starts a paragraph of its own: ".PP" goes only between entries.
  out += ".SH ENVIRONMENT\n";
  for (const EnvironmentVariable& variable : environment) {
    // Comparing addresses finds the first entry; this works only while the loop variable is a
    // reference.
    if (&variable != environment.data()) out += ".PP\n";
    out += Bold(variable.name) + ": ";
    AppendParagraphs(out, variable.help, ".PP");
  }
  out += ".PP\nA variable that sets a flag is shown beside that flag in \\-\\-help.\n";
  return out;
}

}  // namespace kiv::cli::manpage
