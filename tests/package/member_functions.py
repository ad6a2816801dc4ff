"""The member functions that the design documents name for each type, as a list
(tests/golden/member_functions.txt) that scripts/member-functions writes and
tests/package/member_functions_test.py holds the installed headers to.

A member is checked by name alone, whatever its arguments: the probe of a name M is a class that
derives from the type and from a class of its own with an M, so that `&Probe::M` is ambiguous
exactly when the type has an M too. One compile of the installed public headers answers every
name; a static assertion that fails names its type and member.

The C++ forms of a few names differ from the documents' (README.md, api/README.md): a request
type's `MarshalJSON` is `AppendJSON` and its `URLQuery` is `AppendQuery`; a reply view reads
nothing itself, so its `UnmarshalJSON` is that of `sdk::Owned<T>`; a request union's member
`OfX` is the data member `of_x`, and a service's nested service `Versions` the member `versions`.
A type that is an alias template (a page kind over its item type) is asked at its defaults.
"""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "codegen"))

import apidesc  # noqa: E402
from cc_names import snake  # noqa: E402
from emit_sdk import member_name  # noqa: E402

GOLDEN = os.path.join(ROOT, "tests", "golden", "member_functions.txt")
PUBLIC_HEADERS = os.path.join(ROOT, "cmake", "public-headers.txt")
HEADER = """\
# The member functions that the design documents name for each type, held to the installed
# public headers. Written by scripts/member-functions, checked by
# tests/package/member_functions_test.py.
#
#   type <Name> <form>              form: record, union, params, paramunion, accessor, service or class
#     <Member>                      the headers have it
#     <Member> as <C++ form>        the headers have it in the C++ form that README.md gives
#   ! <Member> # why                the headers lack it, for the reason given
#   ! type missing # why            the headers declare no such type
#   - <Member> # why                a member that the documents say the type has none of (not checked)
#   ? <text> # why                  a statement of members that was not read"""
REPLY_FORMS = ("record", "union")
REQUEST_FORMS = ("params", "paramunion")


def load_description():
    api = os.path.join(ROOT, "api")
    return apidesc.load([os.path.join(api, n) for n in sorted(os.listdir(api)) if n.endswith(".api")])


class Entry:
    """One line of a type's block: a member (kind "member"), a member the documents say the type
    lacks ("lacks"), a statement not read ("unread") or the type itself ("type")."""

    def __init__(self, kind, name, marked=False, reason="", cxx=""):
        self.kind = kind
        self.name = name
        self.marked = marked
        self.reason = reason
        self.cxx = cxx


class Block:
    def __init__(self, name, form):
        self.name = name
        self.form = form
        self.entries = []

    def missing(self):
        return any(e.kind == "type" and e.marked for e in self.entries)


_NESTED = None


def nested_services():
    """(service, member) of every service that another holds as a member (`Versions`)."""
    global _NESTED
    if _NESTED is None:
        desc = load_description()
        _NESTED = {(t.name, m[0]) for t in desc.service_trees.values() for m in t.members}
    return _NESTED


def camel_to_snake(name):
    return snake(re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", name).lower())


def cxx_form(form, member, type_name=""):
    """(probe target, C++ member name) of a documented member of a type of that form; the target
    is "T" (the type) or "Owned" (sdk::Owned<T>). A service's nested service is a data member
    in snake case (`client.messages().batches`)."""
    if form == "service" and (type_name, member) in nested_services():
        return "T", member_name(member)
    if form in REQUEST_FORMS and member == "MarshalJSON":
        return "T", "AppendJSON"
    if form in REQUEST_FORMS and member == "URLQuery":
        return "T", "AppendQuery"
    if form in REPLY_FORMS and member == "UnmarshalJSON":
        return "Owned", "UnmarshalJSON"
    if form == "paramunion" and re.match(r"Of[A-Z0-9]", member):
        return "T", camel_to_snake(member)
    return "T", member


def cxx_text(form, member, type_name=""):
    """The "as" text of a member whose C++ form differs from its name, else ""."""
    target, name = cxx_form(form, member, type_name)
    if target == "Owned":
        return f"sdk::Owned<T>::{name}"
    return name if name != member else ""


# ----- the list -----

LINE_TYPE = re.compile(r"^type (\S+) (\S+)$")


def read_list(path=GOLDEN):
    blocks, block = [], None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            m = LINE_TYPE.match(line)
            if m:
                block = Block(m.group(1), m.group(2))
                blocks.append(block)
                continue
            mark, body = line[:2], line[2:]
            body, _, reason = body.partition(" # ")
            if mark == "  ":
                name, _, cxx = body.partition(" as ")
                block.entries.append(Entry("member", name.strip(), cxx=cxx.strip()))
            elif mark == "! ":
                kind = "type" if body.strip() == "type missing" else "member"
                block.entries.append(Entry(kind, body.strip(), True, reason.strip()))
            elif mark == "- ":
                block.entries.append(Entry("lacks", body.strip(), reason=reason.strip()))
            elif mark == "? ":
                block.entries.append(Entry("unread", body.strip(), reason=reason.strip()))
            else:
                raise ValueError(f"{path}: unreadable line: {line}")
    return blocks


def write_list(path, blocks):
    out = HEADER.split("\n")
    for b in sorted(blocks, key=lambda b: b.name):
        out.append(f"type {b.name} {b.form}")
        for e in b.entries:
            if e.kind == "type":
                out.append(f"! type missing # {e.reason}")
            elif e.kind == "member" and e.marked:
                out.append(f"! {e.name} # {e.reason}")
            elif e.kind == "member":
                out.append(f"  {e.name}" + (f" as {e.cxx}" if e.cxx else ""))
            elif e.kind == "lacks":
                out.append(f"- {e.name} # {e.reason}")
            else:
                out.append(f"? {e.name} # {e.reason}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


# ----- the headers -----

NAMESPACE = re.compile(r"^namespace ([\w:]+) \{", re.M)
DEFINITION = re.compile(r"^(?:template <[^>]*>\s*)?(?:class|struct) (\w+)(?: final)?\s*(?::[^;{]*)?\{", re.M)
# An alias template whose parameters all have defaults ("template <class Item = json::RecordView>
# using Page = BasicPage<IdPaging, Item>;"): a type of its own name, asked at its defaults.
DEFAULTED_ALIAS = re.compile(r"^template <((?:class|typename) \w+ = [^,<>]+(?:<[^<>]*>)?"
                             r"(?:, (?:class|typename) \w+ = [^,<>]+(?:<[^<>]*>)?)*)>\s*using (\w+) =", re.M)


def public_headers():
    with open(PUBLIC_HEADERS, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def install(build, prefix):
    """Installs the build into prefix, as a program's author would; returns its include folder."""
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(prefix, "include")


def type_index(include):
    """Every class an installed header defines at namespace scope (in column 0: nested classes
    are indented), and every alias template it can be named by without arguments (`Page<>`):
    name -> qualified names."""
    found = {}
    for folder, _, files in os.walk(os.path.join(include, "kiv")):
        for name in files:
            if not name.endswith(".h"):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            spaces = [(m.start(), m.group(1)) for m in NAMESPACE.finditer(text)]
            for m in DEFINITION.finditer(text):
                space = [s for at, s in spaces if at < m.start()]
                if space:
                    found.setdefault(m.group(1), set()).add(space[-1] + "::" + m.group(1))
            for m in DEFAULTED_ALIAS.finditer(text):
                space = [s for at, s in spaces if at < m.start()]
                if space:
                    found.setdefault(m.group(2), set()).add(space[-1] + "::" + m.group(2) + "<>")
    return found


def resolve(index, name):
    """The qualified name of a type: the one class of that name, or of several the one in the
    outermost namespace (the generated service that derives from its hand-written calls,
    `sdk::MessageService` over `sdk::messages::MessageService`); None when there is none or
    no one."""
    found = sorted(index.get(name, ()), key=lambda q: q.count("::"))
    if not found or len(found) > 1 and found[0].count("::") == found[1].count("::"):
        return None
    return found[0]


def probe_source(blocks, index, headers):
    """The C++ text that asks every member of the listed types (unmarked: present; marked:
    still absent), one static assertion each."""
    names = sorted({cxx_form(b.form, e.name, b.name)[1] for b in blocks for e in b.entries if e.kind == "member"})
    out = ["// Written by tests/package/member_functions.py: the members the documents name."]
    out += [f"#include <kiv/{h}>" for h in headers]
    out += ["", "namespace member_probe {"]
    for n in names:
        out.append(f"struct Name_{n} {{ void {n}(); }};")
        out.append(f"template <class T> struct Mix_{n} : T, Name_{n} {{}};")
        out.append(f"template <class T> concept Has_{n} = !requires {{ &Mix_{n}<T>::{n}; }};")
    out += ["}  // namespace member_probe", ""]
    for b in blocks:
        qualified = resolve(index, b.name)
        if qualified is None or b.missing():
            continue
        t = "::" + qualified
        for e in b.entries:
            if e.kind != "member":
                continue
            target, n = cxx_form(b.form, e.name, b.name)
            cls = f"::kiv::sdk::Owned<{t}>" if target == "Owned" else t
            if e.marked:
                out.append(f'static_assert(!member_probe::Has_{n}<{cls}>, "member-probe has {b.name} {e.name}");')
            else:
                out.append(f'static_assert(member_probe::Has_{n}<{cls}>, "member-probe lacks {b.name} {e.name}");')
    return "\n".join(out) + "\n"


PROBE_MESSAGE = re.compile(r'static assertion failed: member-probe (has|lacks) (\w+) (\w+)')


def compile_probe(blocks, include, cxx, headers=None):
    """Compiles the probe against the headers under include (the public ones unless named):
    (members the headers lack, marked members they have, other compiler errors, the classes
    the headers define)."""
    index = type_index(include)
    source = probe_source(blocks, index, public_headers() if headers is None else headers)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "member_probe.cc")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        run = subprocess.run([cxx, "-std=c++23", "-fsyntax-only", "-fmax-errors=0", "-I", include, path],
                             capture_output=True, text=True)
    lacks, has = set(), set()
    for m in PROBE_MESSAGE.finditer(run.stderr):
        (has if m.group(1) == "has" else lacks).add((m.group(2), m.group(3)))
    others = [line for line in run.stderr.splitlines() if " error: " in line and "member-probe" not in line]
    return lacks, has, others, index
