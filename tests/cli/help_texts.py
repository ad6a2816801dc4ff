"""Reads the help texts of the built kiv: every command of the tree with its usage and the text of
each of its flags as `--help` prints them, and the lists of quoted help texts
(tests/golden/quoted_help.txt) and quoted usages (tests/golden/quoted_usage.txt) that the help
must hold.

The list has one text a line: the flag, the commands, whether the text is a "part" of the flag's
help or its "whole" help, and the text, tab-separated, with a line break written as \\n and a
backslash as \\\\. A part must stand in the flag's help of one command at least, and of every
beta or standard twin among them of one that holds it ("kiv" is the root, whose global flags
every command shows); the whole help must be the flag's help in every command, its default
aside. Every run of white space counts as one blank. A line that starts with "!" holds a text
that the help was found to lack when the list was written: the help is still to be mended there.

The list of usages has one usage a line: the commands that show it (every one must), whether the
quote is the whole usage ("whole") or its start ("start", a first sentence or first lines), and
the text, escaped in the same way. The usage is what the NAME line prints after the command's
name and " - ", its continuation lines joined; blanks count as in flag texts.
"""

import importlib.machinery
import importlib.util
import os
import re
import subprocess

import golden_list

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
QUOTED_HELP = os.path.join(HERE, "..", "golden", "quoted_help.txt")
QUOTED_USAGE = os.path.join(HERE, "..", "golden", "quoted_usage.txt")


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


def usage_of(name_lines):
    """The usage that a NAME section shows: the text after the name and " - ", with the
    continuation lines (indented under it) joined by line breaks; empty when there is none."""
    name_lines = name_lines or [""]
    usage = name_lines[0].strip().partition(" - ")[2]
    lines = [usage] + [line.strip() for line in name_lines[1:] if line.strip()]
    return "\n".join(lines).strip()


class HelpTree:
    """The whole tree as --help shows it. flags: every command that runs (not a group) -> {flag:
    text}, "kiv" holding the root's flags. usages: every command and group, the root "kiv"
    among them -> its usage. leaves: the names of the commands that run."""

    def __init__(self, kiv):
        self.flags, self.usages = {}, {}
        root = _sections(_help(kiv, []))
        self.flags["kiv"] = flag_texts(root.get("GLOBAL OPTIONS", []))
        self.usages["kiv"] = usage_of(root.get("NAME"))
        self._walk(kiv, [], root)
        self.leaves = [c for c in self.flags if c != "kiv"]

    def _walk(self, kiv, words, sections):
        subs = _subcommands(sections.get("COMMANDS", []))
        if not subs and words:
            self.flags["kiv " + " ".join(words)] = flag_texts(sections.get("OPTIONS", []))
        for sub in subs:
            path = words + [sub]
            text = _sections(_help(kiv, path))
            name = (text.get("NAME") or [""])[0].strip()
            full = "kiv " + " ".join(path)
            # A wrapped usage line is no command; its help is the parent's.
            if name == full or name.startswith(full + " - "):
                self.usages[full] = usage_of(text.get("NAME"))
                self._walk(kiv, path, text)


def command_tree(kiv):
    """Every command that runs (not a group) -> {flag: text}; "kiv" holds the root's flags."""
    return HelpTree(kiv).flags


def squeeze(text):
    return re.sub(r"\s+", " ", text).strip()


escape = golden_list.escape
unescape = golden_list.unescape


def entry_line(flag, commands, mode, text, lacking):
    return golden_list.line([flag, ",".join(commands), mode, escape(text)], lacking)


def read_quoted(path=QUOTED_HELP):
    """The entries of the list: (flag, [commands], mode, text, lacking)."""
    out = []
    for lacking, (flag, commands, mode, text) in golden_list.read(path):
        out.append((flag, commands.split(","), mode, unescape(text), lacking))
    return out


def twin_key(command):
    """The standard command of a beta twin (`kiv beta:agents create` -> `kiv agents create`), the
    command itself otherwise. An Amazon Bedrock command (`kiv beta:bedrock:agents create`) is no
    twin here: its texts are its own."""
    return re.sub(r"^kiv beta:(?!bedrock:)", "kiv ", command)


def own_text(shown):
    """A flag's help without what the help adds to every flag: its default and its variables."""
    return squeeze(re.sub(r"(\s*\(default: [^()]*\)|\s*\[\$[A-Z0-9_, $]+\])+\s*$", "", shown))


def missing(tree, entries):
    """The entries that the help lacks, each as (flag, commands, mode, text, lacking). Of a whole
    help, lacking lists every command whose flag shows another text. Of a part, it lists every
    command when none of them holds the text, else the twins of a command that holds it which
    are among the commands but lack it (a twin shows the other's text unless it says otherwise,
    so one that lacks it is a slip)."""
    out = []
    for flag, commands, mode, text, *_ in entries:
        want = squeeze(text)
        shown = {c: tree.get(c, {}).get(flag) for c in commands}
        if mode == "whole":
            lacking = [c for c in commands if shown[c] is None or own_text(shown[c]) != want]
        else:
            holds = {c for c in commands if want in squeeze(shown[c] or "")}
            keys = {twin_key(c) for c in holds}
            lacking = [c for c in commands if c not in holds and (not holds or twin_key(c) in keys)]
        if lacking:
            out.append((flag, commands, mode, text, lacking))
    return out


def usage_entry_line(commands, mode, text, lacking):
    return golden_list.line([",".join(commands), mode, escape(text)], lacking)


def read_quoted_usages(path=QUOTED_USAGE):
    """The entries of the list of usages: ([commands], mode, text, lacking)."""
    out = []
    for lacking, (commands, mode, text) in golden_list.read(path):
        out.append((commands.split(","), mode, unescape(text), lacking))
    return out


def usage_holds(shown, mode, text):
    """Whether a usage as help shows it is the quoted one ("whole") or begins with it ("start"),
    line breaks and runs of blanks counted as one blank."""
    shown, want = squeeze(shown), squeeze(text)
    return shown == want if mode == "whole" else shown.startswith(want)


def usages_missing(usages, entries):
    """The entries that the help lacks, each as (commands, mode, text, lacking), lacking the
    commands among them whose usage does not hold the text: every command that a usage is quoted
    for must show it."""
    out = []
    for commands, mode, text, *_ in entries:
        lacking = [c for c in commands if not usage_holds(usages.get(c, ""), mode, text)]
        if lacking:
            out.append((commands, mode, text, lacking))
    return out


def load_script(name):
    """A script of scripts/ as a module (the scripts have no .py ending), for its readers."""
    module_name = name.replace("-", "_")
    loader = importlib.machinery.SourceFileLoader(module_name, os.path.join(SCRIPTS, name))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(module_name, loader))
    loader.exec_module(module)
    return module


def load_quoted_help():
    return load_script("quoted-help")
