"""Reads the help texts of the built kiv: every command of the tree with the text of each of its
flags as `--help` prints it, and the list of quoted help texts (tests/golden/quoted_help.txt)
that the help must hold.

The list has one text a line: the flag, the commands whose help may hold it (at least one must,
and so must every beta or standard twin among them of one that does; "kiv" is the root,
whose global flags every command shows), and the text, tab-separated, with a line break written
as \\n and a backslash as \\\\. A text matches when it stands in the flag's help with every run
of white space counted as one blank. A line that starts with "!" holds a text
that the help was found to lack when the list was written: the help is still to be mended there.
"""

import os
import re
import subprocess

import golden_list

HERE = os.path.dirname(os.path.abspath(__file__))
QUOTED_HELP = os.path.join(HERE, "..", "golden", "quoted_help.txt")


def _help(kiv, words):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/nonexistent", "TERM": "dumb"}
    return subprocess.run([kiv, *words, "--help"], capture_output=True, text=True, env=env,
                          timeout=30).stdout


def _sections(text):
    out, current = {}, None
    for line in text.split("\n"):
        m = re.match(r"^([A-Z][A-Z ]*):$", line)
        if m:
            current = out.setdefault(m.group(1), [])
        elif current is not None:
            current.append(line)
    return out


def _subcommands(lines):
    names = []
    for line in lines:
        m = re.match(r"^ {3,}(\S+?)(?:,\s*\S+)*(?:\s{2,}.*)?$", line)
        if m and not line.rstrip().endswith(":") and m.group(1) != "help":
            names.append(m.group(1))
    return names


def flag_texts(lines):
    """The flags of an OPTIONS section: name -> the help text as printed, its continuation lines
    joined with line breaks. An inner flag, indented under its object flag, is one of its own
    (`jwks.type`), so that its text counts neither for the object flag nor the other way round."""
    out, name, text = {}, None, []
    for line in lines:
        m = re.match(r"^   (?:  )?--(?:\[no-\])?([^\s,]+)(.*)$", line)
        if m:
            if name is not None:
                out[name] = "\n".join(text).strip("\n")
            name = m.group(1)
            rest = re.search(r"\s{2,}(.*)$", m.group(2))
            text = [rest.group(1) if rest else ""]
        elif name is not None:
            text.append(line[6:] if line.startswith("      ") else line.strip())
    if name is not None:
        out[name] = "\n".join(text).strip("\n")
    return out


def command_tree(kiv):
    """Every command that runs (not a group) -> {flag: text}; "kiv" holds the root's flags."""
    tree = {}
    root = _sections(_help(kiv, []))
    tree["kiv"] = flag_texts(root.get("GLOBAL OPTIONS", []))

    def walk(words, sections):
        subs = _subcommands(sections.get("COMMANDS", []))
        if not subs and words:
            tree["kiv " + " ".join(words)] = flag_texts(sections.get("OPTIONS", []))
        for sub in subs:
            path = words + [sub]
            text = _help(kiv, path)
            name = (_sections(text).get("NAME") or [""])[0].strip()
            full = "kiv " + " ".join(path)
            # A wrapped usage line is no command; its help is the parent's.
            if name == full or name.startswith(full + " - "):
                walk(path, _sections(text))

    walk([], root)
    return tree


def squeeze(text):
    return re.sub(r"\s+", " ", text).strip()


escape = golden_list.escape
unescape = golden_list.unescape


def entry_line(flag, commands, text, lacking):
    return golden_list.line([flag, ",".join(commands), escape(text)], lacking)


def read_quoted(path=QUOTED_HELP):
    """The entries of the list: (flag, [commands], text, lacking)."""
    out = []
    for lacking, (flag, commands, text) in golden_list.read(path):
        out.append((flag, commands.split(","), unescape(text), lacking))
    return out


def twin_key(command):
    """The standard command of a beta twin (`kiv beta:agents create` -> `kiv agents create`), the
    command itself otherwise. An Amazon Bedrock command (`kiv beta:bedrock:agents create`) is no
    twin here: its texts are its own."""
    return re.sub(r"^kiv beta:(?!bedrock:)", "kiv ", command)


def missing(tree, entries):
    """The entries that the help lacks, each as (flag, commands, text, lacking): lacking lists
    every command when none of them holds the text, else the twins of a command that holds it
    which are among the commands but lack it (a twin shows the other's text unless it says
    otherwise, so one that lacks it is a slip)."""
    out = []
    for flag, commands, text, *_ in entries:
        want = squeeze(text)
        holds = {c for c in commands if want in squeeze(tree.get(c, {}).get(flag, ""))}
        keys = {twin_key(c) for c in holds}
        lacking = [c for c in commands if c not in holds and (not holds or twin_key(c) in keys)]
        if lacking:
            out.append((flag, commands, text, lacking))
    return out
