"""Writes the command tree of the description as constant C++ data: one cli::FlagSpec table and
one cli::CommandSpec per command, the command's row for the generic handlers (its operation,
shape, body kind and title), to which the CommandSpec points and which the one generic action,
handlers::RunRow, reads; the group records and the list of resource groups in the root's order.
Output goes to gen/cli/ in the build tree."""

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
               "#include <string_view>", "", '#include <kiv/api/ops.h>', '#include <kiv/base/error.h>',
               '#include "cli/handlers/command_row.h"', '#include "cli/handlers/handlers.h"',
               '#include "cli/table/command_table.h"', '#include "cli/parser/parser.h"', "",
               ]
        # The hand-written commands are defined in the command line's own folders, above this
        # header; their records are only named here.
        for obj in sorted({obj for _, _, obj, _ in self.desc.handwritten}):
            ns, name = obj.rsplit("::", 1)
            out.append(f"namespace kiv::{ns} {{ extern const ::kiv::cli::CommandSpec {name}; }}")
        out += ["", "namespace kiv::cli::commands {", ""]
        groups = self.groups()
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
            refs = ["&" + self.ident(c) for c in cmds]
            refs += ["&::kiv::" + obj for g, _, obj, _ in self.desc.handwritten if g == group]
            verbs = ", ".join(refs)
            out.append(f"inline constexpr const CommandSpec* {ident}Verbs[] = {{{verbs}}};")
            out.append(f"inline constexpr CommandSpec {ident}Group{{.name = {cstr(group)}, "
                       f".category = \"API RESOURCE\", .suggest = true, .commands = {ident}Verbs}};")
            group_refs.append(f"&{ident}Group")
            out.append("")
        out.append("// The resource groups in the order the root lists them.")
        out.append(f"inline constexpr const CommandSpec* kResourceGroups[] = {{{', '.join(group_refs)}}};")
        out += ["", "}  // namespace kiv::cli::commands", "", "#endif  // KIV_GEN_CLI_GEN_COMMANDS_H_", ""]
        return "\n".join(out)

    def source(self):
        # The tables are constant data in the header; this unit compiles them once on their own.
        return "\n".join([HEADER, '#include "cli/gen_commands.h"', ""])

    def base(self, c):
        return handler_words(c.group) + handler_words(c.verb)

    def ident(self, c):
        return "k" + self.base(c)

    def command(self, c):
        base = self.base(c)
        rows = self.flag_rows(c)
        out = self.inner_tables(c, rows)
        if rows:
            out.append(f"inline constexpr FlagSpec k{base}Flags[] = {{")
            out += ["    " + self.render_flag(r, c) + "," for r in rows]
            out.append("};")
        row = self.command_row(c)
        stream_op = f", .stream_op = &{op_ident(row['stream_op'])}" if row["stream_op"] else ""
        out.append(f"inline constexpr handlers::CommandRow k{base}Row{{.title = {cstr(row['title'])}, "
                   f".op = &{op_ident(row['op'])}, .shape = handlers::Shape::{SHAPES[row['shape']]}, "
                   f".body = handlers::BodyKind::{row['body']}, .read_only = {b(row['read_only'])}{stream_op}}};")
        fields = [f".name = {cstr(c.verb)}", f".usage = {cstr(c.usage)}", ".hide_help_command = true",
                  ".suggest = true"]
        if rows:
            fields.append(f".flags = k{base}Flags")
        fields += [".action = &handlers::RunRow", f".row = &k{base}Row"]
        out.append(f"inline constexpr CommandSpec k{base}{{{', '.join(fields)}}};")
        out.append("")
        return out

    def command_row(self, c):
        """What the generic handlers read of a command besides its parser record."""
        body = "kNone"
        body_flags = [f for f in c.flags["flags"] if f["dest"] == "b"]
        if any(f["file"] for f in body_flags):
            body = "kMultipart"
        elif body_flags:
            body = "kJson"
        return {"title": c.group + " " + c.verb, "op": c.op, "shape": c.shape, "body": body,
                "read_only": c.verb in READ_ONLY_VERBS, "stream_op": c.stream_op}

    def flag_rows(self, c):
        """The command's flags as the parser sees them, in help order: its own, then the shared
        ones of its bracket; each with its help text resolved and its inner flags."""
        op = self.ops[c.op]
        rows = [self.flag_row(f, c) for f in c.flags["flags"]]
        rows += [self.shared_row(shared_flags(letter, op), c) for letter in c.flags["shared"]]
        for r in rows:
            r["inner"] = [self.inner_row(i, c) for i in c.inner if i["outer"] == r["name"]]
        return rows

    def data_alias_tables(self, groups):
        """One table per piped-data key other than "id" that some flag also answers to."""
        keys = sorted({f["data_alias"] for _, cmds in groups for c in cmds for f in c.flags["flags"]
                       if f.get("data_alias")})
        return [f"inline constexpr std::string_view kDataAlias{handler_words(k.replace('_', '-'))}[] = "
                f"{{{cstr(k)}}};" for k in keys]

    def inner_tables(self, c, rows):
        """One InnerFlagSpec table per object flag that has inner flags, in declared order."""
        out = []
        base = self.base(c)
        by_name = {r["name"]: r for r in rows}
        for outer in dict.fromkeys(i["outer"] for i in c.inner):
            r = by_name[outer]
            out.append(f"inline constexpr InnerFlagSpec k{base}{handler_words(r['name'])}Inner[] = {{")
            for i in r["inner"]:
                fields = [f".name = {cstr(i['name'])}", f".kind = ValueKind::{KINDS[i['kind']]}",
                          f".inner_field = {cstr(i['key'])}"]
                if i["usage"]:
                    fields.append(f".usage = {cstr(i['usage'])}")
                out.append("    {" + ", ".join(fields) + "},")
            out.append("};")
        return out

    def inner_row(self, inner, c):
        """An inner flag with its help, its allowed values as a paragraph of their own."""
        usage = self.usage({"name": inner["name"], "one_of": inner.get("one_of")}, c)
        return {"name": inner["name"], "kind": inner["kind"], "key": inner["key"], "usage": usage}

    def usage(self, flag, c):
        text = c.help.get(flag["name"], "")
        if flag.get("one_of"):
            allowed = "Allowed values: " + ", ".join(f'"{v}"' for v in flag["one_of"]) + "."
            text = text + "\n\n" + allowed if text else allowed
        return text

    def flag_row(self, f, c):
        key = f["key"] or f["name"].replace("-", "_")
        dest = {"p": "path_param", "q": "query_path", "b": "body_path", "h": "header_path"}[f["dest"]]
        alias = "id" if f["data_id"] else f.get("data_alias")
        return {"name": f["name"], "kind": "text" if f["dest"] == "p" else f["kind"],
                "usage": self.usage(f, c), "default": f["default"], "required": f["required"],
                "constant": f["const"], "file_input": f["file"], "nullable": bool(f.get("nullable")),
                "dest": "body_root" if f.get("root") else dest, "key": key, "data_alias": alias,
                "aliases": [], "shared": False, "cli_only": bool(f.get("cli-only"))}

    def shared_row(self, s, c):
        return {"name": s["name"], "kind": s["kind"], "usage": c.help.get(s["name"], s["usage"]),
                "default": None, "required": False, "constant": False, "file_input": False,
                "nullable": False, "dest": "header_path" if s.get("header") else "",
                "key": s.get("header", ""), "data_alias": None, "aliases": s.get("aliases", []),
                "shared": True}

    def render_flag(self, r, c):
        fields = [f".name = {cstr(r['name'])}", f".kind = ValueKind::{KINDS[r['kind']]}"]
        if r["shared"]:
            fields.append(f".usage = {cstr(r['usage'])}")
            if r["aliases"]:
                fields.append(".aliases = kAliasO")
            if r["dest"]:
                fields.append(f".header_path = {cstr(r['key'])}")
        else:
            if r["usage"]:
                fields.append(f".usage = {cstr(r['usage'])}")
            if r["default"] is not None:
                fields += [f".default_value = {cstr(r['default'])}", ".has_default = true",
                           f".default_text = {cstr(r['default'])}"]
            for name in ("required", "constant", "file_input", "nullable"):
                if r[name]:
                    fields.append(f".{name} = true")
            fields.append(".body_root = true" if r["dest"] == "body_root" else f".{r['dest']} = {cstr(r['key'])}")
            if r["data_alias"] == "id":
                fields.append(".data_aliases = kDataAliasID")
            elif r["data_alias"]:
                fields.append(f".data_aliases = kDataAlias{handler_words(r['data_alias'].replace('_', '-'))}")
        if r["inner"]:
            fields.append(f".inner_flags = k{self.base(c)}{handler_words(r['name'])}Inner")
        return "{" + ", ".join(fields) + "}"


def op_ident(name):
    return "api::kOp" + name.replace(".", "")


def b(v):
    return "true" if v else "false"


HEADER = "// Generated from the API description by codegen/kivgen.py. Do not edit."
