"""Writes what the description means as stable, reviewable text: every declaration after twins
are expanded, every operation row with all its columns, every command with its resolved flags
(help texts, kinds, destinations, inner flags), the service trees and the group tree, and the
resources of declarative apply with every member path.

The text leaves out how the description is written (line numbers, twin lines, shared help
texts), so two descriptions that generate the same rows give the same dump. Declarations are
listed by name within their file; operations and commands in the order the generated tables
hold them."""

from apidesc import RESOURCE_CALLS
from emit_cli import CliEmitter


def q(text):
    """A text in double quotes, escaped so that every dump line is one line."""
    out = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\t", "\\t")
    return '"' + out + '"'


def dump(desc):
    out = ["# What the API description generates. Rewritten by scripts/refresh-golden; a change",
           "# here is a change of a row, a command or a type, and is reviewed as one.", ""]
    out += _tree(desc)
    for stem, decls, _, _ in desc.files:
        if not decls:
            continue
        out.append(f"file {stem}")
        if stem in desc.includes:
            out.append("  include " + " ".join(desc.includes[stem][0]))
        for d in sorted(decls, key=lambda d: (d.name, d.form)):
            out += ["  " + line for line in _decl(d)]
        out.append("")
    for _, _, ops, _ in desc.files:
        for op in ops:
            out += _operation(op)
    out += _commands(desc)
    out += _resources(desc)
    return "\n".join(out) + "\n"


def _tree(desc):
    out = ["tree"] + [f"  {g}" for g in desc.tree] + [""]
    out += [f"handwritten {group} {verb} {obj}" for group, verb, obj, _ in desc.handwritten]
    if desc.handwritten:
        out.append("")
    for name in sorted(desc.service_trees):
        out.append(f"{'client' if desc.service_trees[name].client else 'service'} {name}")
        out += [f"  {member} {type_}" for member, type_, _ in desc.service_trees[name].members]
    for name in sorted(desc.implementations):
        cls, header, _ = desc.implementations[name]
        out.append(f"implementation {name} {cls} {header}")
    return out + [""]


def _decl(d):
    if d.form == "constant":
        return [f"constant {d.wire} {d.name}"]
    if d.form == "enum":
        return [" ".join(["enum", d.name] + d.values)]
    if d.form == "alias":
        return [f"alias {d.name} {d.alias_type!r}"]
    head = [d.form, d.name]
    if d.discriminator:
        head.append(f"discriminator={d.discriminator}")
    if d.redacted:
        head.append("redacted")
    if d.multipart:
        head.append("multipart")
    if d.promote:
        head.append(f"promote={d.promote}")
    if d.body:
        head.append(f"body={d.body}")
    if d.received:
        head.append("received")
    if d.param:
        head.append(f"param={d.param}")
    if d.convert:
        head.append(f"convert={d.convert}")
    if d.from_union:
        head.append(f"from={d.from_union}")
    if d.empty_lists:
        head.append("empty-lists")
    out = [" ".join(head)]
    out += ["  " + _field(f, d.form) for f in d.fields]
    out += [f"  variant {q(v.value)} {v.record} {v.accessor}" + (f" deprecated={v.deprecated}" if v.deprecated else "")
            for v in d.variants]
    out += ["  " + " ".join(["becomes", r.target if isinstance(r.target, str) else repr(r.target)] +
                            ([f"if={r.when}"] if r.when else []) + (["keep-type"] if r.keep_type else []))
            for r in d.rows]
    return out


def _field(f, form):
    # An inline member keeps its written key "-", which says it reads the whole value.
    words = [f.key, repr(f.type), f"name={f.name}"]
    words += [flag for flag in ("required", "nullable", "optional", "secret", "verbatim") if getattr(f, flag)]
    if f.format:
        words.append(f"format={f.format}")
    if f.legal:
        words.append("oneof=" + ",".join(f.legal))
    if f.variant_value:
        words.append(f"value={f.variant_value}")
    if f.skip_get:
        words.append("skip-get=" + ",".join(f.skip_get))
    if f.get_empty:
        words.append("get-empty")
    if f.reader:
        words.append(f"as={f.reader}")
    if form == "params":
        words.append(f"in={f.dest}")
        if f.dest_name != f.key:
            words.append(f"header={f.dest_name}")
    return " ".join(words)


def _operation(op):
    out = [f"operation {op.name} {op.verb} {op.path}"]
    columns = [
        ("path_params", " ".join(op.path_params)),
        ("beta", _yes(op.beta)), ("bedrock", _yes(op.bedrock)), ("default_beta", op.default_beta),
        ("conservative_retries", _yes(op.conservative)), ("span", op.span), ("route", op.route),
        ("span_attributes", " ".join(op.attrs)), ("query_keys", " ".join(op.query)),
        ("created_id_key", op.created + (f" from={op.created_from}" if op.created_from else "")), ("result", op.result), ("result_type", op.result_type),
        ("page", op.page), ("accept", op.accept), ("content_query_keys", " ".join(op.content)),
        ("params", op.params),
    ]
    at = columns.index(("params", op.params))
    columns[at:at] = [("request_attribute", f"{key} {' '.join(paths)}") for key, paths in op.request_attrs] or \
        [("request_attribute", "")]
    out += [f"  {name} {value}".rstrip() for name, value in columns]
    return out + [""]


def _commands(desc):
    cli = CliEmitter(desc)
    out = []
    for group, cmds in cli.groups():
        out.append(f"group {group}")
        out += [f"  {c.verb}" for c in cmds]
        out.append("")
        for c in cmds:
            row = cli.command_row(c)
            out.append(f"command {group} {c.verb}")
            out.append(f"  usage {q(c.usage)}")
            out.append(f"  op {row['op']}")
            out.append(f"  shape {row['shape']}")
            if row["stream_op"]:
                out.append(f"  stream_op {row['stream_op']}")
            out.append(f"  body {row['body']}")
            out.append(f"  read_only {_yes(row['read_only'])}")
            for r in cli.flag_rows(c):
                out += ["  " + line for line in _flag(r)]
            out.append("")
    return out


def _resources(desc):
    out = []
    for r in desc.resources:
        out += [f"resource {r.key}", f"  type {r.type}", f"  bedrock {_yes(r.bedrock)}"]
        calls = ["handwritten"] if r.handwritten else [f"{r.service}.{c}" for c in RESOURCE_CALLS]
        out.append("  ops " + " ".join(calls))
        for f in r.fields:
            columns = (("create", f.in_create), ("response", f.in_response), ("list", f.list))
            out.append(" ".join(["  field", f.path] + [name for name, on in columns if on]))
            out += [f"    ref {x.resource} {x.type} {x.id_field}".rstrip() for x in f.refs]
        out.append("")
    return out


def _flag(r):
    words = [f"flag --{r['name']}", r["kind"]]
    if r["dest"]:
        words.append(f"{r['dest']}={r['key']}" if r["dest"] != "body_root" else "body_root")
    if r["default"] is not None:
        words.append(f"default={q(r['default'])}")
    words += [name for name in ("required", "constant", "file_input", "nullable", "shared", "cli_only")
              if r.get(name)]
    if r["aliases"]:
        words.append("aliases=" + ",".join(r["aliases"]))
    if r["data_alias"]:
        words.append(f"data_alias={r['data_alias']}")
    out = [" ".join(words)]
    if r["usage"]:
        out.append(f"  help {q(r['usage'])}")
    for i in r["inner"]:
        out.append(f"  inner --{i['name']} {i['kind']} field={i['key']}")
        if i["usage"]:
            out.append(f"    help {q(i['usage'])}")
    return out


def _yes(value):
    return "yes" if value else "no"
