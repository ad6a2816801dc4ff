"""The names that the API description generates, compared with the names that the design
documents write in backticks. tests/golden/documented_names.txt holds the documents' names
(scripts/documented-names writes it from the documents), so that the check,
tests/codegen/documented_names_test.py, needs only the list: a generated name that the documents
also write, ignoring case, must have the documents' capitals."""

import collections
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "codegen"))

import apidesc  # noqa: E402
import emit_accessors  # noqa: E402
import emit_cc  # noqa: E402
import golden_list  # noqa: E402

GOLDEN = os.path.join(ROOT, "tests", "golden", "documented_names.txt")
HEADER = """\
# The names that the design documents write in backticks, one line per name ignoring case, with
# every spelling they give it. Written by scripts/documented-names, checked by
# tests/codegen/documented_names_test.py: a name the API description generates that is on a line
# must be one of its spellings.
#
#   <Name> [<Name>...]              the documents' spellings of one name
#   ! <Generated> # why             a generated name kept against them, for the reason given"""
# A name in backticks: a word with at least one capital (all-lower words are keys, not names).
NAME = re.compile(r"`([A-Za-z][A-Za-z0-9]*)`")


def load_description():
    paths = [os.path.join(ROOT, "api", n) for n in os.listdir(os.path.join(ROOT, "api")) if n.endswith(".api")]
    return apidesc.load(paths)


def documented_names(texts):
    """{lower-case form: {spellings}} of the names in backticks of the texts."""
    out = collections.defaultdict(set)
    for text in texts:
        for name in NAME.findall(text):
            if name != name.lower():
                out[name.lower()].add(name)
    return out


def generated_names(desc):
    """{name: where} of every name the description gives the C++: types, members and reply
    accessors, variant accessors, the Get accessors of request unions and their accessor records,
    services and their methods."""
    out = {}

    def add(name, where):
        out.setdefault(name, where)

    emitter = emit_cc.Emitter(desc)
    for _, decls, ops, _ in desc.files:
        for d in decls:
            add(d.name, f"{d.form} {d.name}")
            for f in d.fields:
                add(f.name, f"{d.name} {f.key}")
            for v in d.variants:
                add(v.accessor, f"{d.name} variant {v.value!r}")
            if d.form == "paramunion":
                emitter.param_parts(d)  # names the members that the accessors read
                for acc in emit_accessors.accessors(emitter, emit_accessors.union_sources(emitter, d), d.name, 0):
                    add(acc["name"], f"{d.name} accessor of {acc['key']}")
                    if acc["kind"] == "record":
                        add(acc["record"], f"{d.name} accessor record of {acc['key']}")
        for op in ops:
            service, method = op.name.split(".")
            add(service, f"operation {op.name}")
            add(method, f"operation {op.name}")
            if op.result == "page":
                add(method + "AutoPaging", f"operation {op.name}")
    for name, tree in desc.service_trees.items():
        add(name, f"service {name}")
        for member, type_, _ in tree.members:
            add(member, f"service {name} member")
            add(type_, f"service {name} member")
    return out


def read_list(path=GOLDEN):
    """({lower-case form: {spellings}}, {marked generated name: reason})."""
    spellings, marked = {}, {}
    for line in golden_list.entries(path):
        if line.startswith("! "):
            name, _, reason = line[2:].partition(" # ")
            marked[name.strip()] = reason.strip()
            continue
        words = line.split()
        spellings[words[0].lower()] = set(words)
    return spellings, marked


def list_text(spellings, marked):
    out = [HEADER]
    for name in sorted(marked):
        out.append(f"! {name} # {marked[name]}")
    for lower in sorted(spellings):
        out.append(" ".join(sorted(spellings[lower])))
    return "\n".join(out) + "\n"


def departures(generated, spellings):
    """[(name, where, documented spellings)] of the generated names that the documents spell
    otherwise."""
    out = []
    for name in sorted(generated):
        documented = spellings.get(name.lower())
        if documented and name not in documented:
            out.append((name, generated[name], sorted(documented)))
    return out
