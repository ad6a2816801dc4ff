"""The line format that the checked-in lists of quoted texts share (tests/golden/quoted_*.txt).

A line holds tab-separated fields; a line that starts with "!" marks an entry the sources lack, and
"#" starts a comment. Inside a field, a backslash escapes a newline, a tab, itself, or a leading
"#" or "!", so that any text reads back as it was written.
"""

import re


def escape(text):
    text = text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
    return "\\" + text if text.startswith(("#", "!")) else text


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def line(fields, lacking):
    return ("!" if lacking else "") + "\t".join(fields) + "\n"


def read(path):
    """Yields (lacking, [fields]) for each entry of the list at path, fields still escaped."""
    with open(path, encoding="utf-8") as fh:
        for raw in fh:
            raw = raw.rstrip("\n")
            if not raw or raw.startswith("#"):
                continue
            yield raw.startswith("!"), raw.removeprefix("!").split("\t")
