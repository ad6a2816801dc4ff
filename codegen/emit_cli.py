"""Writes the command tree of the description as constant C++ data: one cli::FlagSpec table and
one cli::CommandSpec per command, the command's row for the generic handlers (its operation,
shape, body kind and title), a one-line handler thunk per command, the group records and the
list of resource groups in the root's order. Output goes to gen/cli/ in the build tree."""

import re

from apidesc import READ_ONLY_VERBS, operations_by_name

# The order of the standard verbs inside a group; every other verb follows alphabetically.
STANDARD_VERBS = ["create", "retrieve", "update", "list", "delete"]

# Words of handler names written in capitals or with an inner capital.
HANDLER_WORDS = {"api": "API", "rbac": "RBAC", "mcp": "MCP", "oauth": "OAuth", "url": "URL",
                 "urls": "URLs"}

KINDS = {
    "text": "kText", "opt-text": "kOptText", "int": "kInt", "bool": "kBool", "json": "kAny",
    "obj": "kObject", "text-list": "kTextList", "obj-list": "kObjectList", "opt-int": "kOptInt",
    "opt-bool": "kOptBool", "json-list": "kAnyList",
}

SHAPES = {"single": "kSingle", "list": "kList", "stream": "kStream", "download": "kDownload",
          "message-stream": "kMessageStream"}

OPTIONAL_BETA_HELP = "Optional header to specify the beta version(s) you want to use."
WORKSPACE_HELP = ("Optional header that selects the workspace of the request by its workspace ID. "
                  "Only needed for credentials that can act on more than one workspace; a "
                  "credential that belongs to one workspace may leave it out, and when it is "
                  "sent it must match that workspace.")
MAX_ITEMS_HELP = "The maximum number of items to return (use -1 for unlimited)."
OUTPUT_HELP = ("The file where the response contents will be stored. Use the value '-' to force "
               "output to stdout.")


def cstr(s):
    out = s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t")
    return '"' + out + '"'


def handler_words(name):
    return "".join(HANDLER_WORDS.get(w, w[:1].upper() + w[1:]) for w in re.split(r"[:\-]", name) if w)


def handler_name(group, verb):
    """`beta:user-profiles:action-urls create` -> HandleBetaUserProfilesActionURLsCreate."""
    return "Handle" + handler_words(group) + handler_words(verb)


def verb_order(verb):
    if verb in STANDARD_VERBS:
        return (0, STANDARD_VERBS.index(verb), "")
    return (1, 0, verb)


def beta_help(op):
    if op.default_beta:
        return f"This endpoint is in beta: requests must send `{op.default_beta}` in this header."
    return OPTIONAL_BETA_HELP


def shared_flags(letter, op):
    """The flags that the bracket of the compact notation stands for."""
    if letter == "B":
        return {"name": "beta", "kind": "text-list", "header": "quorvelid-beta", "usage": beta_help(op)}
    if letter == "U":
        return {"name": "user-profile-id", "kind": "text", "header": "quorvelid-user-profile-id",
                "usage": "Optional header naming the user profile the request acts for."}
    if letter == "W":
        return {"name": "workspace-id", "kind": "text", "header": "quorvelid-workspace-id",
                "usage": WORKSPACE_HELP}
    if letter == "M":
        return {"name": "max-items", "kind": "int", "usage": MAX_ITEMS_HELP}
    return {"name": "output", "kind": "text", "aliases": ["o"], "usage": OUTPUT_HELP}


class CliEmitter:
    def __init__(self, desc):
        self.desc = desc
        self.ops = operations_by_name(desc)
        self.commands = [c for _, _, _, cmds in desc.files for c in cmds]

    def groups(self):
        """(group, [commands in verb order]) in tree order, groups without commands left out."""
        out = []
        for group in self.desc.tree:
            cmds = sorted((c for c in self.commands if c.group == group), key=lambda c: verb_order(c.verb))
            if cmds:
                out.append((group, cmds))
        return out

    def header(self):
        out = [HEADER, "#ifndef KIV_GEN_CLI_GEN_COMMANDS_H_", "#define KIV_GEN_CLI_GEN_COMMANDS_H_", "",
               "#include <string_view>", "", '#include "api/ops.h"', '#include "base/error.h"',
               '#include "cli/handlers/command_row.h"', '#include "cli/table/command_table.h"',
               '#include "cli/parser/parser.h"', "", "namespace cli::commands {", ""]
        groups = self.groups()
        for _, cmds in groups:
            for c in cmds:
                out.append(f"base::Status {handler_name(c.group, c.verb)}(CommandRun& run);")
        out.append("")
        out.append("inline constexpr std::string_view kDataAliasID[] = {\"id\"};")
        out.append("inline constexpr std::string_view kAliasO[] = {\"o\"};")
        out += self.data_alias_tables(groups)
        out.append("")
        for _, cmds in groups:
            for c in cmds:
                out += self.command(c)
        group_refs = []
        for group, cmds in groups:
            ident = "k" + handler_words(group)
            verbs = ", ".join("&" + self.ident(c) for c in cmds)
            out.append(f"inline constexpr const CommandSpec* {ident}Verbs[] = {{{verbs}}};")
            out.append(f"inline constexpr CommandSpec {ident}Group{{.name = {cstr(group)}, "
                       f".category = \"API RESOURCE\", .suggest = true, .commands = {ident}Verbs}};")
            group_refs.append(f"&{ident}Group")
            out.append("")
        out.append("// The resource groups in the order the root lists them.")
        out.append(f"inline constexpr const CommandSpec* kResourceGroups[] = {{{', '.join(group_refs)}}};")
        out += ["", "}  // namespace cli::commands", "", "#endif  // KIV_GEN_CLI_GEN_COMMANDS_H_", ""]
        return "\n".join(out)

    def source(self):
        out = [HEADER, '#include "cli/gen_commands.h"', "", '#include "cli/handlers/handlers.h"',
               '#include "cli/handlers/message_stream.h"', "",
               "namespace cli::commands {", ""]
        for _, cmds in self.groups():
            for c in cmds:
                shape = {"single": "RunSingle", "list": "RunList", "stream": "RunStream",
                         "download": "RunDownload", "message-stream": "RunMessageStream"}[c.shape]
                out.append(f"base::Status {handler_name(c.group, c.verb)}(CommandRun& run) "
                           f"{{ return handlers::{shape}(k{self.base(c)}Row, run); }}")
        out += ["", "}  // namespace cli::commands", ""]
        return "\n".join(out)

    def base(self, c):
        return handler_words(c.group) + handler_words(c.verb)

    def ident(self, c):
        return "k" + self.base(c)

    def command(self, c):
        op = self.ops[c.op]
        base = self.base(c)
        flags = [self.flag(f, c) for f in c.flags["flags"]]
        for letter in c.flags["shared"]:
            flags.append(self.shared(shared_flags(letter, op), c))
        out = self.inner_tables(c)
        if c.inner:
            flags = [self.with_inner(f, c, base) for f in flags]
        if flags:
            out.append(f"inline constexpr FlagSpec k{base}Flags[] = {{")
            out += ["    " + f + "," for f in flags]
            out.append("};")
        body = "kNone"
        body_flags = [f for f in c.flags["flags"] if f["dest"] == "b"]
        if any(f["file"] for f in body_flags):
            body = "kMultipart"
        elif body_flags:
            body = "kJson"
        op_ident = "api::kOp" + op.name.replace(".", "")
        stream_op = f", .stream_op = &api::kOp{c.stream_op.replace('.', '')}" if c.stream_op else ""
        out.append(f"inline constexpr handlers::CommandRow k{base}Row{{.title = {cstr(c.group + ' ' + c.verb)}, "
                   f".op = &{op_ident}, .shape = handlers::Shape::{SHAPES[c.shape]}, "
                   f".body = handlers::BodyKind::{body}, .read_only = {b(c.verb in READ_ONLY_VERBS)}{stream_op}}};")
        fields = [f".name = {cstr(c.verb)}", f".usage = {cstr(c.usage)}", ".hide_help_command = true",
                  ".suggest = true"]
        if flags:
            fields.append(f".flags = k{base}Flags")
        fields.append(f".action = &{handler_name(c.group, c.verb)}")
        out.append(f"inline constexpr CommandSpec k{base}{{{', '.join(fields)}}};")
        out.append("")
        return out

    def data_alias_tables(self, groups):
        """One table per piped-data key other than "id" that some flag also answers to."""
        keys = sorted({f["data_alias"] for _, cmds in groups for c in cmds for f in c.flags["flags"]
                       if f.get("data_alias")})
        return [f"inline constexpr std::string_view kDataAlias{handler_words(k.replace('_', '-'))}[] = "
                f"{{{cstr(k)}}};" for k in keys]

    def inner_tables(self, c):
        """One InnerFlagSpec table per object flag that has inner flags, in declared order."""
        out = []
        base = self.base(c)
        for outer in dict.fromkeys(i["outer"] for i in c.inner):
            rows = []
            for i in (i for i in c.inner if i["outer"] == outer):
                fields = [f".name = {cstr(i['name'])}", f".kind = ValueKind::{KINDS[i['kind']]}",
                          f".inner_field = {cstr(i['key'])}"]
                if self.inner_usage(i, c):
                    fields.append(f".usage = {cstr(self.inner_usage(i, c))}")
                rows.append("    {" + ", ".join(fields) + "},")
            out.append(f"inline constexpr InnerFlagSpec k{base}{handler_words(outer)}Inner[] = {{")
            out += rows
            out.append("};")
        return out

    def with_inner(self, flag_text, c, base):
        """Adds the inner-flag table to the generated record of its outer flag."""
        for outer in dict.fromkeys(i["outer"] for i in c.inner):
            if flag_text.startswith("{.name = " + cstr(outer) + ","):
                return flag_text[:-1] + f", .inner_flags = k{base}{handler_words(outer)}Inner}}"
        return flag_text

    def inner_usage(self, inner, c):
        """An inner flag's help, with its allowed values as a paragraph of their own."""
        return self.usage({"name": inner["name"], "one_of": inner.get("one_of")}, c)

    def usage(self, flag, c):
        text = c.help.get(flag["name"], "")
        if flag.get("one_of"):
            allowed = "Allowed values: " + ", ".join(f'"{v}"' for v in flag["one_of"]) + "."
            text = text + "\n\n" + allowed if text else allowed
        return text

    def flag(self, f, c):
        key = f["key"] or f["name"].replace("-", "_")
        kind = "kText" if f["dest"] == "p" else KINDS[f["kind"]]
        fields = [f".name = {cstr(f['name'])}", f".kind = ValueKind::{kind}"]
        usage = self.usage(f, c)
        if usage:
            fields.append(f".usage = {cstr(usage)}")
        if f["default"] is not None:
            fields += [f".default_value = {cstr(f['default'])}", ".has_default = true",
                       f".default_text = {cstr(f['default'])}"]
        if f["required"]:
            fields.append(".required = true")
        if f["const"]:
            fields.append(".constant = true")
        if f["file"]:
            fields.append(".file_input = true")
        if f.get("nullable"):
            fields.append(".nullable = true")
        dest = {"p": ".path_param", "q": ".query_path", "b": ".body_path", "h": ".header_path"}[f["dest"]]
        fields.append(".body_root = true" if f.get("root") else f"{dest} = {cstr(key)}")
        if f["data_id"]:
            fields.append(".data_aliases = kDataAliasID")
        elif f.get("data_alias"):
            fields.append(f".data_aliases = kDataAlias{handler_words(f['data_alias'].replace('_', '-'))}")
        return "{" + ", ".join(fields) + "}"

    def shared(self, s, c):
        fields = [f".name = {cstr(s['name'])}", f".kind = ValueKind::{KINDS[s['kind']]}",
                  f".usage = {cstr(c.help.get(s['name'], s['usage']))}"]
        if s.get("aliases"):
            fields.append(".aliases = kAliasO")
        if s.get("header"):
            fields.append(f".header_path = {cstr(s['header'])}")
        return "{" + ", ".join(fields) + "}"


def b(v):
    return "true" if v else "false"


HEADER = "// Generated from the API description by codegen/kivgen.py. Do not edit."
