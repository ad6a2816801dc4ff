"""The members of the API description's records in the terms of the design documents' record
tables, and the list (tests/golden/record_members.txt) of what those tables give, which
scripts/record-members writes and tests/codegen/record_members_test.py checks.

A member is seen as its JSON key, a type class and a presence. The classes are text, integer,
number, boolean, date-time, date, any, list, map, object, union and constant; a list or map
names its element's class, an object or a union its type, a constant its wire value. A reply
member's presence is "required", "nullable", both or "optional"; a request member's is
"always" (written also when empty), "optional" (omitted, null or set), "always optional" (written
always, null when so set), "omitted" (left out while empty), "set" (written when set: optional or
omitted) or "required" (the service needs it, and the tables leave open whether it is written
while empty). A string type that the tables give by name (an enumeration) has no three-state
form in their terms, so its "optional" and "omitted" count as one; but one that they leave out
when empty must be no three-state member, which would send an empty text once set to it.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "codegen"))

import apidesc  # noqa: E402
import golden_list  # noqa: E402

GOLDEN = os.path.join(ROOT, "tests", "golden", "record_members.txt")
HEADER = """\
# The record members that the design documents' tables give, compared with the API description
# (api/*.api). Written by scripts/record-members, checked by tests/codegen/record_members_test.py.
#
#   record <Name> reply|request [full]           full: the tables give every member, so a member
#                                                 of the description that they lack is listed
#     <key> <type> <presence>                    agrees with the description ("-": presence not given)
#     <key> path                                 a path parameter of the record's operations
#   ! <key> <type> <presence> # why              the description departs from it, for the reason given
#   ! + <key> # why                              a member of the description that no table gives
#   ! record missing # why                       a record that the description lacks"""
REPLY_FORMS = ("record", "union")
REQUEST_FORMS = ("params", "paramunion")
SCALAR_CLASSES = {"string": "text", "int": "integer", "uint": "integer", "float": "number",
                  "bool": "boolean", "time": "date-time", "date": "date", "raw": "any", "any": "any",
                  "file": "file"}


def load_description():
    paths = [os.path.join(ROOT, "api", n) for n in os.listdir(os.path.join(ROOT, "api")) if n.endswith(".api")]
    return apidesc.load(paths)


class Kind:
    """A type class: text, integer, ..., with the element of a list or map, the name of an object
    or union type, or the wire value of a constant."""

    def __init__(self, cls, element=None, name=""):
        self.cls = cls
        self.element = element
        self.name = name

    def __str__(self):
        if self.cls in ("list", "map"):
            return f"{self.cls}<{self.element}>"
        if self.cls == "constant":
            return f'constant:"{self.name}"'
        if self.cls in ("object", "union", "text") and self.name:
            return f"{self.cls}:{self.name}"  # a text type with a name is a string type of its own
        return self.cls

    def __eq__(self, other):
        return str(self) == str(other)


def parse_kind(text):
    """The inverse of str(Kind)."""
    m = re.fullmatch(r"(list|map)<(.+)>", text)
    if m:
        return Kind(m.group(1), parse_kind(m.group(2)))
    m = re.fullmatch(r'constant:"(.*)"', text)
    if m:
        return Kind("constant", name=m.group(1))
    cls, _, name = text.partition(":")
    return Kind(cls, name=name)


def type_kind(desc, t):
    """The class of a description type."""
    if t.kind in ("list", "map"):
        return Kind(t.kind, type_kind(desc, t.element))
    if t.kind == "const":
        return Kind("constant", name=t.name)
    if t.kind == "named":
        d = desc.decl(t.name)
        if d is None:
            return Kind("unknown", name=t.name)
        if d.form == "constant":
            return Kind("constant", name=d.wire)
        if d.form == "enum":
            return Kind("text", name=t.name)
        if d.form == "alias":
            return type_kind(desc, d.alias_type)
        return Kind("union" if d.form in ("union", "paramunion") else "object", name=t.name)
    return Kind(SCALAR_CLASSES.get(t.kind, t.kind))


def side(decl):
    return "reply" if decl.form in REPLY_FORMS else "request"


def members(decl):
    """The members of a declaration by key; request union members by their C++ name, inline
    members (which have no key) as "-" and their name."""
    out = {}
    for f in decl.fields:
        out["-" + f.name if f.inline else f.name if decl.form == "paramunion" else f.key] = f
    return out


def path_params(desc, record):
    """The path parameters of the operations that take a request record."""
    out = set()
    for _, _, ops, _ in desc.files:
        for op in ops:
            if op.params == record:
                out.update(op.path_params)
    return out


def _record_type(desc, t):
    d = desc.decl(t.name) if t.kind == "named" else None
    return d is not None and d.form in ("params", "paramunion", "record", "union")


def three_state(desc, f):
    """Whether a request member can be omitted, null or set: scalars and string types can; lists,
    maps, records, unions, constants and JSON values are left out when unset, whatever their
    marks."""
    return f.type.kind not in ("list", "map", "const", "raw", "any") and not _record_type(desc, f.type) and not (
        f.type.kind == "named" and desc.decl(f.type.name) is not None and desc.decl(f.type.name).form == "constant")


def described_presence(desc, decl, f):
    if decl.form in REPLY_FORMS:
        words = [w for w in ("required", "nullable") if getattr(f, w)]
        return " ".join(words) or "optional"
    if not three_state(desc, f):
        return "always" if f.required else "omitted"
    if f.required:
        return "always optional" if f.optional else "always"
    return "optional" if f.optional else "omitted"


def part_presence(desc, decl, f, presence_, kind=None):
    """A presence of the tables in the terms the description's member can take: a constant's is
    its own; a member that has no three-state form, or whose type the tables give as a string
    type of its own (an enumeration, which has none either), is omitted where they call it
    optional."""
    if f.type.kind == "const" or type_kind(desc, f.type).cls == "constant":
        return ""
    enumeration = kind is not None and kind.cls == "text" and kind.name
    if decl.form in REQUEST_FORMS and (not three_state(desc, f) or enumeration):
        return {"optional": "omitted", "always optional": "always"}.get(presence_, presence_)
    return presence_


def kinds_agree(part, described):
    """Whether a type the tables give fits the description's: the same class, the same element,
    the same wire value of a constant; a named object or union must have the same name."""
    if part.cls == "unknown" or described.cls == "unknown":
        return True
    if part.cls != described.cls:
        return False
    if part.cls in ("list", "map"):
        return part.element is None or kinds_agree(part.element, described.element)
    if part.cls == "constant":
        return not part.name or part.name == described.name
    if part.cls in ("object", "union"):
        return not part.name or part.name == described.name
    return True


def presence_agrees(side_, part, described, collection=False):
    if part in ("", "-"):
        return True
    if side_ == "request" and collection:
        # A request list or map is written once set, [] or {} included, and left out while unset:
        # whether the documents write it always or leave it out while empty, it is the caller's.
        return True
    if side_ == "request" and part == "required":
        # The service needs it; whether it is written while empty is left open.
        return described in ("always", "omitted", "always optional")
    if side_ == "request" and part == "set":
        # Written when set: whether an empty value counts as set is left open.
        return described in ("optional", "omitted")
    return part == described


class Entry:
    """One line of the list."""

    def __init__(self, record, side_, key, kind=None, presence_="", extra=False, missing=False,
                 marked=False, reason=""):
        self.record = record
        self.side = side_
        self.key = key
        self.kind = kind
        self.presence = presence_
        self.extra = extra
        self.missing = missing
        self.marked = marked
        self.reason = reason

    def ident(self):
        return (self.record, "+" + self.key if self.extra else "missing" if self.missing else self.key)


def entry_text(e):
    if e.missing:
        return "record missing"
    if e.extra:
        return f"+ {e.key}"
    if e.presence == "path":
        return f"{e.key} path"
    return f"{e.key} {e.kind if e.kind is not None else '?'} {e.presence or '-'}"


def keyed(decl):
    """The members that a full table must give: all but the headers and the client's settings."""
    return [k for k, f in members(decl).items() if f.dest not in ("header", "none")]


def check(desc, entry):
    """The difference of one entry from the description, or "" when they agree."""
    decl = desc.decl(entry.record)
    if entry.missing:
        return "" if decl is not None else "the description has no such record"
    if decl is None:
        return "the description has no such record"
    have = members(decl)
    if entry.extra:
        return "the description has it" if entry.key in have else ""
    if entry.presence == "path":
        return "" if entry.key in path_params(desc, entry.record) else "no operation takes it in its path"
    f = have.get(entry.key)
    if f is None:
        return "the description has no such member"
    problems = []
    described = type_kind(desc, f.type)
    if entry.kind is not None and not kinds_agree(entry.kind, described):
        problems.append(f"type {described}")
    pres = described_presence(desc, decl, f)
    if decl.form in REQUEST_FORMS and entry.kind is not None and entry.kind.cls == "text" and entry.kind.name \
            and entry.presence != "omitted":
        pres = {"optional": "omitted", "always optional": "always"}.get(pres, pres)
    part = part_presence(desc, decl, f, entry.presence, entry.kind)
    # A member of a request union is set or not; it has no presence of its own.
    collection = f.type.kind in ("list", "map")
    if decl.form != "paramunion" and not presence_agrees(entry.side, part, pres, collection):
        problems.append(f"presence {pres}")
    return "; ".join(problems)


def read_blocks(path=GOLDEN):
    """The records of the list: [(name, full, [Entry])]."""
    blocks, current = [], None
    for line in golden_list.entries(path):
        if line.startswith("record "):
            words = line.split()
            current = (words[1], words[2], "full" in words[3:], [])
            blocks.append(current)
            continue
        marked = line.startswith("! ")
        body, _, reason = line[2:].partition(" # ")
        words = body.split()
        name, side_ = current[0], current[1]
        if words[0] == "+":
            e = Entry(name, side_, words[1], extra=True, marked=marked, reason=reason)
        elif words[:2] == ["record", "missing"]:
            e = Entry(name, side_, "", missing=True, marked=marked, reason=reason)
        elif words[1:] == ["path"]:
            e = Entry(name, side_, words[0], None, "path", marked=marked, reason=reason)
        else:
            kind = parse_kind(words[1]) if words[1] != "?" else None
            presence_ = " ".join(words[2:])
            e = Entry(name, side_, words[0], kind, "" if presence_ == "-" else presence_, marked=marked,
                      reason=reason)
        current[3].append(e)
    return [(name, full, entries) for name, _, full, entries in blocks]


def read_list(path=GOLDEN):
    return [e for _, _, entries in read_blocks(path) for e in entries]
