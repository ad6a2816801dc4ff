"""Finds message texts in kiv's sources, and reads and writes tests/golden/quoted_texts.txt, the
list of message texts that the sources must hold.

The sources are the string literals of src/ and of the C++ that codegen/ writes into the build
tree (gen/), the pages and shell scripts under src/ that the program carries, the string
literals of codegen/'s Python, and the rows of api/ (comments left out).
Comments never count. Literals that stand next to each other (C++ joins them) are read as one;
a literal broken by code (`"a " + x + " b"`, an argument list) leaves a gap between its pieces.

A text becomes a pattern. A format verb (%s, %q, %d, %v, %w, %-22s, ...), and an ellipsis that
ends the text after a blank ("cycle: …"), stands for a value: a gap, a fmt field ("{}"), a
printf verb, a whole literal between gaps (a value that code picks) or a value written in as
one blank-free token ("30s", "SKILL.md"), one to six of them. So "profile %q not found" is found
in `"profile " + Quote(name) + " not found"`, in `fmt::format("profile {} not found", name)` and
in a printf format, but not in `"profile " + name + " was not found"`. "%%" is a percent sign.
"context: %w" is also found as a wrap of the cause (`Error::Wrap("context", cause)`), and a name
of the text that some source holds as a literal of its own may stand where code fills one in
(Sources.find). The white space at the text's two ends is left out (a line break may come from
the printing); the rest must stand exactly as written, within one file.

The list has one text a line, with a line break written as \\n, a tab as \\t and a backslash as
\\\\. A line that starts with "!" holds a text that the sources were found to lack when the list
was written, then a tab and why it is left so (a help text, the service's own wording, a text of
a failure that cannot arise here, a wording kept on purpose).
"""

import ast
import glob
import os
import re

import golden_list

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
QUOTED_TEXTS = os.path.join(ROOT, "tests", "golden", "quoted_texts.txt")

GAP = "\x00"
SLOT = "\x01"  # stands for a name filled in by code: matches a gap only
VERB = re.compile(r"%%|%(?:\[\d+\])?[-+# 0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?[a-zA-Z]")
NAME = re.compile(r"(?<![\w%.:/-])[a-z][a-z0-9_]*(?![\w.:/-])")
LONG_WORD = re.compile(r"[A-Za-z]{3,}")
# What a format verb matches: one to six of a gap (with up to three marks around it, as quotes
# or brackets), a whole literal between gaps (a value that code picks), a fmt field ("{}",
# "{:>8}", "0{:o}"), a printf verb, or a value written in as one blank-free token ("30s",
# "SKILL.md", QUORVELID_BASE_URL).
ANY_PATTERN = ("(?:" + "|".join([
    r"[^\w\s\x00]{0,3}\x00[^\w\s\x00]{0,3}",
    r"\x00[^\x00]{1,60}(?=\x00)",
    r"(?:0x?)?\{[^{}\x00]{0,12}\}",
    r"%[-+# 0-9.]{0,8}(?:hh|h|ll|l|z|j|t)?[a-zA-Z]",
    r"[^\s\x00]{1,40}(?![\w.-])",
]) + "){1,6}?")
SLOT_PATTERN = r"[\"'`]?\x00[\"'`]?"
# "context: %w" may also be a wrap of the cause, whose helper puts the ": " in after the literal.
WRAP_END = re.compile(r":\\ $")
WRAP_PATTERN = r"(?:: |(?=\x00))"
ELLIPSIS = re.compile(r"(?<=\s)…$")  # "cycle: …": the rest of the text is left open

_CPP_TOKEN = re.compile(
    r"//[^\n]*"
    r"|/\*.*?\*/"
    r'|(?:u8|u|U|L)?R"(?P<delim>[^(\s"\\]{0,16})\((?P<raw>.*?)\)(?P=delim)"'
    r'|(?:u8|u|U|L)?"(?P<str>(?:[^"\\\n]|\\.)*)"'
    r"|'(?:[^'\\\n]|\\.)*'"
    r"|(?P<space>\s+)"
    r"|[A-Za-z_0-9]+"
    r"|.",
    re.S)
_CPP_ESCAPE = re.compile(r"\\(x[0-9A-Fa-f]+|[0-7]{1,3}|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)", re.S)
_SIMPLE = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


def _cpp_unescape(body):
    out = bytearray()
    pos = 0
    for m in _CPP_ESCAPE.finditer(body):
        out += body[pos:m.start()].encode("utf-8")
        e = m.group(1)
        if e[0] == "x":
            out.append(int(e[1:], 16) & 0xFF)
        elif e[0] in "01234567":
            out.append(int(e, 8) & 0xFF)
        elif e[0] in "uU":
            out += chr(int(e[1:], 16)).encode("utf-8")
        else:
            out += _SIMPLE.get(e, e).encode("utf-8")
        pos = m.end()
    out += body[pos:].encode("utf-8")
    return out.decode("utf-8", errors="replace")


def cpp_literals(source):
    """The string literals of C++ source, neighbours joined, a GAP where code stands between."""
    out, joined = [], None
    for m in _CPP_TOKEN.finditer(source):
        if m.group("str") is not None or m.group("raw") is not None:
            text = _cpp_unescape(m.group("str")) if m.group("str") is not None else m.group("raw")
            joined = text if joined is None else joined + text
        elif m.group("space") is not None or m.group(0).startswith(("//", "/*")):
            continue
        elif joined is not None:
            out.append(joined)
            joined = None
    if joined is not None:
        out.append(joined)
    return "".join(piece + GAP for piece in out)


def python_literals(source):
    """The string constants of Python source in their order, an f-string's fields as gaps."""
    pieces = []

    class Visitor(ast.NodeVisitor):
        def visit_JoinedStr(self, node):
            text = "".join(v.value if isinstance(v, ast.Constant) else GAP for v in node.values)
            pieces.append((node.lineno, node.col_offset, text))

        def visit_Constant(self, node):
            if isinstance(node.value, str):
                pieces.append((node.lineno, node.col_offset, node.value))

    Visitor().visit(ast.parse(source))
    return "".join(text + GAP for _, _, text in sorted(pieces))


def asset_text(source):
    """A page or a shell script that the program carries: its text as it is, a script's \\u
    escapes read as the characters they stand for."""
    return re.sub(r"\\u([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), source) + GAP


def api_rows(source):
    """The lines of an API description, comments left out."""
    lines = []
    for line in source.split("\n"):
        line = re.sub(r"(^|\s)#.*$", "", line).strip()
        if line:
            lines.append(line.replace('\\"', '"').replace("\\\\", "\\"))
    return "".join(line + GAP for line in lines)


def source_files(build):
    """(path, reader) for every file the texts are looked for in."""
    out = []
    for pattern in ("src/**/*.cc", "src/**/*.h"):
        out += [(p, cpp_literals) for p in glob.glob(os.path.join(ROOT, pattern), recursive=True)]
    for pattern in ("gen/**/*.cc", "gen/**/*.h"):
        out += [(p, cpp_literals) for p in glob.glob(os.path.join(build, pattern), recursive=True)]
    for pattern in ("src/**/*.html", "src/**/*.bash", "src/**/*.zsh", "src/**/*.fish", "src/**/*.ps1"):
        out += [(p, asset_text) for p in glob.glob(os.path.join(ROOT, pattern), recursive=True)]
    out += [(p, python_literals) for p in glob.glob(os.path.join(ROOT, "codegen", "*.py"))]
    out += [(p, api_rows) for p in glob.glob(os.path.join(ROOT, "api", "*.api"))]
    return sorted(out)


class Sources:
    """The literals of source files: (path, literals) each, as the readers above give them."""

    def __init__(self, files):
        self.files = files
        self.names = {piece for _, literals in files for piece in literals.split(GAP)
                      if NAME.fullmatch(piece)}

    @classmethod
    def read(cls, build):
        """Every source file of the tree and of the build tree's gen/, read once."""
        if not os.path.isdir(os.path.join(build, "gen")):
            raise FileNotFoundError(f"{build} holds no generated sources (gen/)")
        files = []
        for path, reader in source_files(build):
            with open(path, encoding="utf-8", errors="replace") as fh:
                files.append((os.path.relpath(path, ROOT), reader(fh.read())))
        return cls(files)

    def find(self, text):
        """The first file that holds the text, or None. A name in the text (a word that some
        source holds as a literal of its own, as the operations' tables hold "session_id") may
        stand where the source fills in a value from code, when the rest holds two words of three
        letters or more: "missing required session_id parameter" is found in
        `"missing required " + name + " parameter"`."""
        found = self._find(text)
        if found is not None:
            return found
        for m in NAME.finditer(text):
            rest = text[:m.start()] + SLOT + text[m.end():]
            if m.group(0) in self.names and len(LONG_WORD.findall(VERB.sub(" ", rest))) >= 2:
                found = self._find(rest)
                if found is not None:
                    return found
        return None

    def _find(self, text):
        pieces, regex = pattern(text)
        anchor = max(pieces, key=len)
        for path, literals in self.files:
            if anchor in literals and (regex is None or regex.search(literals)):
                return path
        return None


def pattern(text):
    """The fixed pieces of a text, and the regular expression that finds them in order (None when
    the text is one piece)."""
    text = text.strip()
    pieces, joins, cur, pos = [], [], "", 0
    marks = sorted([(m.start(), m.end(), m.group(0)) for m in VERB.finditer(text)]
                   + [(m.start(), m.end(), "…") for m in ELLIPSIS.finditer(text)]
                   + [(m.start(), m.end(), SLOT) for m in re.finditer(SLOT, text)])
    for start, end, mark in marks:
        if start < pos:
            continue
        cur += text[pos:start]
        if mark == "%%":
            cur += "%"
        else:
            pieces.append(cur)
            joins.append(SLOT_PATTERN if mark == SLOT else ANY_PATTERN)
            cur = ""
        pos = end
    pieces.append(cur + text[pos:])
    if len(pieces) == 1:
        return pieces, None
    fixed = [re.escape(p) for p in pieces]
    fixed[:-1] = [WRAP_END.sub(lambda _: WRAP_PATTERN, p) for p in fixed[:-1]]
    # A verb at either end stands for whatever comes before or after it; a name filled in must
    # stand next to a gap wherever it is.
    body = fixed[0]
    for join, piece in zip(joins, fixed[1:]):
        if join == SLOT_PATTERN or piece and body:
            body += join
        body += piece
    # The pieces that must stand as they are, a wrap's ": " left out.
    pieces = [p.removesuffix(": ") for p in pieces[:-1]] + pieces[-1:]
    return [p for p in pieces if p] or [""], re.compile(body)


escape = golden_list.escape
unescape = golden_list.unescape


def entry_line(text, lacking, reason=""):
    return golden_list.line([escape(text)] + ([reason] if lacking and reason else []), lacking)


def read_quoted(path=QUOTED_TEXTS):
    """The entries of the list: (text, lacking, reason)."""
    return [(unescape(text), lacking, "".join(reason))
            for lacking, (text, *reason) in golden_list.read(path)]
