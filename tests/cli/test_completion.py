"""Shell completion and man pages through the built kiv: the __complete protocol, the scripts of
@completion loaded into the real shells, and @manpages rendered by man."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

# The bash the interactive tests run: the system's, or one that scripts/build-bashes built, named
# by its suite in KIV_TEST_BASH_SUITE.
BASH = shutil.which("bash")
BASH_SKIP = None
if os.environ.get("KIV_TEST_BASH_SUITE"):
    BASH, BASH_SKIP = None, "no bash from %s was built (scripts/build-bashes)" % \
        os.environ["KIV_TEST_BASH_SUITE"]
    path = os.path.join(os.environ.get("KIV_BASHES", ""), os.environ["KIV_TEST_BASH_SUITE"], "bash")
    if os.access(path, os.X_OK):
        BASH, BASH_SKIP = path, None
ZSH = shutil.which("zsh")
FISH = shutil.which("fish")
TMUX = shutil.which("tmux")
MAN = shutil.which("man")
MANDOC = shutil.which("mandoc")
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
# The keys the interactive tests' recording is bound to: bash before 5.1 cannot run a command that
# bind -x gives Ctrl-X alone, the start of readline's own Ctrl-X keys.
RECORD = ("C-x", "9")


def _root_lists_completion():
    """The hidden commands answer only once the root command lists them."""
    try:
        p = subprocess.run([harness.KIV, "__complete"], capture_output=True, timeout=30,
                           env={**os.environ, "COMPLETION_STYLE": "bash"})
    except OSError:
        return False
    return p.returncode == 0 and b"@completion\n" in p.stdout


WIRED = _root_lists_completion()
needs_root = unittest.skipUnless(WIRED, "the root command does not list __complete yet")


class CompletionTest(harness.KivTest):
    def setUp(self):
        super().setUp()
        # The scripts run the program by its name.
        self.env["PATH"] = os.path.dirname(os.path.abspath(harness.KIV)) + os.pathsep + \
            self.env.get("PATH", "")
        self.files = os.path.join(self.tmp, "files")
        os.makedirs(os.path.join(self.files, "sub"))
        for name in ("file.txt", "my file"):
            open(os.path.join(self.files, name), "w").close()

    def complete(self, style, *words):
        return self.kiv("__complete", *words, env={"COMPLETION_STYLE": style})

    def script(self, shell):
        r = self.kiv("@completion", shell)
        self.assertEqual(r.status, 0, r.stderr)
        return r.stdout

    def shell(self, argv, code, env=None):
        p = subprocess.run(argv + [code], capture_output=True, env=self.run_env(env),
                           cwd=self.files, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return p.stdout.decode()


@needs_root
class ProtocolTest(CompletionTest):
    def test_candidates_and_statuses(self):
        cases = [
            ("bash", ["--", "mode"], "models\n", 0),
            # beta:mo arrives from bash as beta, : and mo; bash gets the piece after the colon.
            ("bash", ["--", "beta", ":", "mo"], "models\n", 0),
            ("zsh", ["beta:mo"], "beta\\:models\n", 0),
            ("fish", ["--", "models", "li"], "list\tList available models.\n", 0),
            # A flag that takes a value is followed by its value: file names.
            ("bash", ["--", "models", "retrieve", "--model-id", ""], "", 10),
            # Half-typed flags reach the completion command unparsed.
            ("bash", ["--", "models", "list", "--bogus", "--help", "--lim"], "--limit\n", 0),
        ]
        for style, words, out, status in cases:
            with self.subTest(style=style, words=words):
                r = self.complete(style, *words)
                self.assertEqual((r.stdout, r.status), (out, status), r.stderr)
                self.assertEqual(r.requests, [])

    def test_hidden_commands_only_without_words(self):
        hidden = {"@manpages", "__complete", "@completion"}
        bare = set(self.complete("bash").stdout.splitlines())
        self.assertTrue(hidden <= bare, bare)
        typed = set(self.complete("bash", "--", "").stdout.splitlines())
        self.assertFalse(hidden & typed, typed)
        self.assertIn("models", typed)

    def test_style_must_be_exact(self):
        r = self.kiv("__complete", "--", "m")
        self.assertEqual(r.status, 1)
        self.assertIn("COMPLETION_STYLE must be set to 'bash', 'zsh', 'pwsh', 'fish'\n", r.stderr)
        r = self.complete("Bash", "--", "m")
        self.assertEqual(r.status, 1)
        self.assertIn("COMPLETION_STYLE must be set to 'bash', 'zsh', 'pwsh', or 'fish'\n",
                      r.stderr)

    def test_completion_command(self):
        for shell in ("bash", "zsh", "fish", "pwsh"):
            with self.subTest(shell=shell):
                text = self.script(shell)
                self.assertNotIn("__APPNAME__", text)
                self.assertIn("kiv __complete" if shell != "pwsh" else "__complete", text)
        r = self.kiv("@completion")
        self.assertEqual(r.status, 1)
        self.assertIn("no shell provided for completion command. available shells are "
                      "[bash fish pwsh zsh]", r.stderr)
        r = self.kiv("@completion", "tcsh")
        self.assertEqual(r.status, 1)
        self.assertIn("unknown shell tcsh, available shells are [bash fish pwsh zsh]", r.stderr)

    def test_completion_run_loads_no_network_libraries(self):
        env = dict(self.env, COMPLETION_STYLE="bash", LD_DEBUG="files")
        p = subprocess.run([harness.KIV, "__complete", "--", "models", ""], capture_output=True,
                           env=env, timeout=30)
        self.assertEqual(p.returncode, 0)
        loaded = p.stderr.decode(errors="replace")
        self.assertNotIn("libcurl", loaded)
        self.assertNotIn("libssl", loaded)
        self.assertNotIn("libcrypto", loaded)


@needs_root
@unittest.skipUnless(BASH, BASH_SKIP or "bash is not installed")
class BashScriptTest(CompletionTest):
    # Drives the registered function as readline would: the words as bash split them, the line
    # (the words joined by spaces unless LINE gives it) and the last word as the piece readline
    # replaces.
    DRIVER = r'''
source <(kiv @completion bash)
complete -p kiv
COMP_WORDBREAKS=${COMP_WORDBREAKS//@}  # the words below are not split at "@"
t() {
  COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
  COMP_LINE=${LINE-$*}; COMP_POINT=${#COMP_LINE}
  __kiv_bash_autocomplete kiv "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s|' "${COMPREPLY[@]}"; echo
}
'''

    def run_bash(self, lines):
        return self.shell([BASH, "--norc", "--noprofile", "-c"], self.DRIVER + lines).splitlines()

    def test_registration_and_candidates(self):
        out = self.run_bash("\n".join([
            "t kiv mode",
            "t kiv beta : mo",
            "t kiv models ''",
            "t kiv models retrieve --model-id ''",
            "t kiv models list --lim",
            "t source kiv",
        ]))
        self.assertEqual(out[0], "complete -F __kiv_bash_autocomplete kiv")
        self.assertEqual(out[1], "models|")
        self.assertEqual(out[2], "models|")
        self.assertEqual(out[3].split("|")[:2], ["retrieve", "list"])
        self.assertEqual(sorted(out[4].split("|")[:-1]), ["file.txt", "my file", "sub"])
        self.assertEqual(out[5], "--limit|")
        self.assertEqual(out[6], "|")

    def test_quoting_reads_back_as_the_name_and_grows_with_it(self):
        # Every name, quoted for each quote that can be open, is read back by the shell and by
        # the script's own reading of the line as that name, and the quoting of a name's start
        # is the start of its quoting (so that readline's common part ends between characters).
        # Pairs of the characters that shell syntax gives meaning to, and a few longer names.
        specials = [" ", "\t", "\x01", "\x1b", "'", '"', "\\", "$", "`", "!", "~", "#", "=", ":",
                    "*", "?", "[", "]", "{", "}", "(", ")", "&", ";", "|", "<", ">", "^", "%",
                    "@", ",", "\u00e9", "a"]
        names = [a + b for a in specials for b in specials] + [
            "r$((0$(touch RAN1))).txt", "s${a[$(touch RAN2)]}.txt", "it's.txt", "a\\b.txt",
            'q"r.txt', "ab c.txt", "ab$d.txt", "end'", 'dq"', "bang!.txt", "~x=~y:~z", "t\tab"]
        with open(os.path.join(self.tmp, "names"), "wb") as f:
            f.write(b"".join(n.encode() + b"\0" for n in names))
        self.env.update(NAMES=os.path.join(self.tmp, "names"), LANG="C.UTF-8")
        out = self.shell([BASH, "--norc", "--noprofile", "-c"], r'''
source <(kiv @completion bash)
shopt -u patsub_replacement  # as the registered function runs the quoting
bad=0
while IFS= read -r -d '' name; do
  for mode in '' "'" '"'; do
    __kiv_quote "$name" "$mode"
    full=$__kiv_one
    eval "back=$mode$full$mode"
    COMP_LINE="kiv $mode$full$mode" COMP_POINT=${#COMP_LINE}
    __kiv_word_before 0
    if [[ $back != "$name" || $__kiv_word != "$name" ]]; then
      printf 'read back: %q in [%s]: %q %q\n' "$name" "$mode" "$back" "$__kiv_word"; bad=1
    fi
    for ((i = 0; i < ${#name}; i++)); do
      __kiv_quote "${name:0:i}" "$mode"
      [[ $full == "$__kiv_one"* ]] || { printf 'not a start: %q in [%s]\n' "$name" "$mode"; bad=1; }
    done
  done
done <"$NAMES"
echo "bad=$bad"
''')
        self.assertEqual(out, "bad=0\n")

    def test_outside_readline_the_word_is_completed_alone(self):
        # compgen -F runs the function with no line: the word is completed as if typed alone
        # after the command, and the shell's options and variables stay as they were.
        out = self.run_bash(r'''
unset GLOBIGNORE; shopt -s dotglob
before='' before="$(shopt -p; compgen -v)"
compgen -F __kiv_bash_autocomplete -- @fi 2>/dev/null; echo "rc=$?"
compgen -F __kiv_bash_autocomplete -- mode 2>/dev/null; echo "rc=$?"
[[ "$(shopt -p; compgen -v)" == "$before" ]] && echo kept
''')
        self.assertEqual(out[1:], ["@file.txt", "rc=0", "models", "rc=0", "kept"])

    def test_file_references(self):
        out = self.run_bash("\n".join([
            "t kiv models list @f",
            "t kiv models list --x @",
            # bash splits @file://f at the colon and replaces only //f.
            "LINE='kiv models list @file://f' t kiv models list @file : //f",
            "t kiv models list x@data://s",
            # The text before @ comes back as it was typed, the name quoted.
            """t kiv models list '"a b"@f'""",
            r"t kiv models list 'a\ b@f'",
            """t kiv models list '"a"@file://f'""",
        ]))
        self.assertEqual(out[1], "@file.txt|")
        self.assertEqual(sorted(out[2].split("|")[:-1]), ["@file.txt", "@my\\ file", "@sub/"])
        self.assertEqual(out[3], "//file.txt|")
        self.assertEqual(out[4], "x@data://sub/|")
        self.assertEqual(out[5], '"a b"@file.txt|')
        self.assertEqual(out[6], "a\\ b@file.txt|")
        self.assertEqual(out[7], '"a"@file://file.txt|')

    # An interactive bash: each Tab runs the registered completion, and Ctrl-X 9 records the
    # replies it set, the line readline made of them and the words the shell hands kiv when it
    # runs that line (run as Enter would run it, with kiv printing its words), then clears the
    # line.
    READLINE_RC = r"""
cd "$FOLDER"
PS1='READY$ '
source <(kiv @completion bash)
replies() { __kiv_bash_autocomplete "$@"; reply=("${COMPREPLY[@]}"); }
complete -F replies kiv
n=0
record() {
  local ran=0 args=()
  kiv() { ran=1 args=("$@"); }
  eval "$READLINE_LINE" 2>/dev/null
  unset -f kiv
  printf '%s\0' "${#reply[@]}" "${reply[@]}" "$READLINE_LINE" "$ran" "${args[@]}" >"$LOG.new"
  mv "$LOG.new" "$LOG.$n"
  n=$((n + 1)) reply=() READLINE_LINE='' READLINE_POINT=0
}
bind -x '"\C-x9": record'
# Only once readline has started (bind starts it): its start puts "@" back.
COMP_WORDBREAKS=$BREAKS
"""
    # Bash's own word breaks, which split at "@", those the bash-completion package sets, and
    # those of a user who also takes ":" out.
    AT_BREAKS = " \t\n\"'@><=;|&(:"
    BREAKS = {"@ breaks words": AT_BREAKS, "@ does not": AT_BREAKS.replace("@", ""),
              "nor does :": AT_BREAKS.replace("@", "").replace(":", "")}

    @staticmethod
    def written(path, seconds):
        """Whether the file at path is there within seconds."""
        deadline = time.time() + seconds
        while not os.path.exists(path) and time.time() < deadline:
            time.sleep(0.02)
        return os.path.exists(path)

    def interactive_bash(self, rc_text, folder, breaks, env):
        """An interactive bash under tmux that has read rc_text, with FOLDER, BREAKS and LOG
        set: the screen and the prefix of the files its bindings write."""
        run = tempfile.mkdtemp(dir=self.tmp)
        log, rc = os.path.join(run, "log"), os.path.join(run, "rc")
        with open(rc, "w") as f:
            f.write(rc_text)
        screen = harness.TmuxScreen(self, "--noprofile", "--rcfile", rc, "-i", program=BASH,
                                    env={"INPUTRC": os.devnull, "LOG": log, "FOLDER": folder,
                                         "BREAKS": breaks, **env}, width=250)
        screen.wait_for("READY$")
        return screen, log

    def readline(self, folder, breaks, typed, env):
        """For each of typed, run in folder: the replies after one Tab in bash, the line they
        made and the words the shell hands kiv when it runs that line (None if it cannot)."""
        screen, log = self.interactive_bash(self.READLINE_RC, folder, breaks, env)
        for line in typed:
            screen.type(line)
            screen.keys("Tab", *RECORD)
        self.assertTrue(self.written("%s.%d" % (log, len(typed) - 1), 30), screen.text())
        results = []
        for n in range(len(typed)):
            with open("%s.%d" % (log, n), "rb") as f:
                fields = f.read().decode().split("\0")[:-1]
            count = int(fields[0])
            replies, (line, ran), args = fields[1:1 + count], fields[1 + count:3 + count], \
                fields[3 + count:]
            results.append((sorted(replies), line, args if ran == "1" else None))
        return results

    @unittest.skipUnless(TMUX, "tmux is not installed")
    def test_file_references_through_readline(self):
        one = os.path.join(self.tmp, "one")
        os.mkdir(one)
        open(os.path.join(one, "only.txt"), "w").close()
        # Names that hold shell syntax, with the text typed before Tab and the name as the
        # shell must read it back.
        names = os.path.join(self.tmp, "names")
        os.mkdir(names)
        quoted = [
            ("a`echo X`b.txt", "a", r"a\`echo\ X\`b.txt"),
            ("v$USER.txt", "v", r"v\$USER.txt"),
            ("w$(echo Y).txt", "w", r"w\$\(echo\ Y\).txt"),
            # A control character alone in $'...', so that a common part ends between
            # characters.
            ("t\tab.txt", "t", r"t$'\t'ab.txt"),
        ]
        for name, _, _ in quoted:
            open(os.path.join(names, name), "w").close()
        home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(home, "sub"))
        open(os.path.join(home, "homefile.txt"), "w").close()
        env = {"HOME": home, "USER": "someone"}

        # Where "@" breaks words bash hands it over as a word of its own (or "=@") and readline
        # replaces the piece from "@" or from after a scheme's colon; either way the line after
        # Tab must say the same to the shell.
        rows = [
            # folder, typed, replies with "@" a word break, without (both where ":" breaks
            # words), the line after Tab
            (one, "kiv messages create --system @", ["@only.txt"], ["@only.txt"],
             "kiv messages create --system @only.txt "),
            (one, "kiv messages create --system @file://", ["//only.txt"], ["//only.txt"],
             "kiv messages create --system @file://only.txt "),
            (self.files, "kiv messages create --system @fi", ["@file.txt"], ["@file.txt"],
             "kiv messages create --system @file.txt "),
            (self.files, "kiv messages create --system=@fi", ["@file.txt"], ["@file.txt"],
             "kiv messages create --system=@file.txt "),
            (self.files, "kiv messages create --message.content @file://fi",
             ["//file.txt"], ["//file.txt"],
             "kiv messages create --message.content @file://file.txt "),
            (self.files, "kiv messages create --metadata note=@fi", ["@file.txt"], ["@file.txt"],
             "kiv messages create --metadata note=@file.txt "),
            # Folders get their slash and no space.
            (self.files, "kiv models list x@data://s", ["//sub/"], ["//sub/"],
             "kiv models list x@data://sub/"),
            (self.files, "kiv models list @su", ["@sub/"], ["@sub/"], "kiv models list @sub/"),
            # Several: readline inserts what they share.
            (self.files, "kiv models list --x @", ["@file.txt", "@my\\ file", "@sub/"],
             ["@file.txt", "@my\\ file", "@sub/"], "kiv models list --x @"),
            # A name the shell must read as one word is quoted, inside quotes as they ask.
            (self.files, "kiv models list @my", ["@my\\ file"], ["@my\\ file"],
             "kiv models list @my\\ file "),
            (self.files, 'kiv models list "@my', ["@my file"], ["@my file"],
             'kiv models list "@my file" '),
            # The text before "@" stays as it was typed.
            (self.files, 'kiv models list "a b"@fi', ["@file.txt"], ['"a b"@file.txt'],
             'kiv models list "a b"@file.txt '),
            (self.files, "kiv models list a\\ b@fi", ["@file.txt"], ["a\\ b@file.txt"],
             "kiv models list a\\ b@file.txt "),
            (self.files, 'kiv models list "a"@file://fi', ["//file.txt"], ["//file.txt"],
             'kiv models list "a"@file://file.txt '),
            # Other words still go to the program.
            (self.files, "kiv models li", ["list"], ["list"], "kiv models list "),
        ]
        # folder, typed, the line after Tab, the word the shell hands kiv for the reference
        runs = [
            (names, before + start, before + inserted + " ", word + name)
            for before, word in [
                ("kiv messages create --system @", "@"),
                ("kiv messages create --system @file://", "@file://"),
                ("kiv messages create --system @data://", "@data://"),
                ("kiv messages create --system=@", "--system=@"),
                ("kiv beta:agents create --metadata note=@", "note=@"),
                ("kiv messages create --system @./", "@./"),
                ("kiv messages create --system a\\ b@", "a b@"),
            ]
            for name, start, inserted in quoted
        ] + [
            # What was typed up to the last "/" is the user's, variables and all.
            (names, typed + "hom", typed + "homefile.txt ", "@%s/homefile.txt" % home)
            for typed in ("kiv messages create --system @$HOME/",
                          "kiv messages create --system @${HOME}/",
                          'kiv messages create --system @"$HOME"/')
        ] + [
            (names, "kiv messages create --system @$HOME/s",
             "kiv messages create --system @$HOME/sub/", "@%s/sub/" % home),
            (names, "kiv messages create --system @~/hom",
             "kiv messages create --system @~/homefile.txt ", "@~/homefile.txt"),
            # Inside a quote the user opened, what was typed stays and the rest of the name
            # is quoted as that quote asks.
            (names, 'kiv messages create --system "@w',
             'kiv messages create --system "@w\\$(echo Y).txt" ', "@w$(echo Y).txt"),
            (names, "kiv messages create --system '@v",
             "kiv messages create --system '@v$USER.txt' ", "@v$USER.txt"),
            # The program's own file names: readline quotes them.
            (names, "kiv files upload --file a",
             "kiv files upload --file a\\`echo\\ X\\`b.txt ", "a`echo X`b.txt"),
        ]
        for name, breaks in self.BREAKS.items():
            for folder in (one, self.files, names):
                mine = [r for r in rows if r[0] == folder]
                theirs = [r for r in runs if r[0] == folder]
                got = self.readline(folder, breaks, [r[1] for r in mine + theirs], env)
                for (_, typed, at, plain, line), (replies, got_line, _) in zip(mine, got):
                    with self.subTest(breaks=name, typed=typed):
                        self.assertEqual(got_line, line)
                        if ":" in breaks:
                            self.assertEqual(replies, at if "@" in breaks else plain)
                for (_, typed, line, word), (_, got_line, args) in zip(theirs, got[len(mine):]):
                    with self.subTest(breaks=name, typed=typed):
                        self.assertEqual((got_line, args and args[-1]), (line, word))

    # The shell's state that a completion key leaves as it was: the options, IFS, GLOBIGNORE,
    # FIGNORE, BASH_COMPAT and the variable list, but for the variables that change on their own
    # and those of the tests' bindings (before, ran, n, reply and those named J_...).
    STATE_RC = r"""
state_skip='^(J_.*|before|ran|n|reply|_|BASH_COMMAND|BASH_LINENO|BASH_SOURCE|BASH_ARGC|'
state_skip+='BASH_ARGV|FUNCNAME|LINENO|RANDOM|SRANDOM|SECONDS|EPOCHREALTIME|EPOCHSECONDS|'
state_skip+='READLINE_.*|PIPESTATUS|COLUMNS|LINES|HISTCMD|BASH_REMATCH)$'
shell_state() {
  printf '%s|' "$-" "$(shopt -p)" "$(set -o)" \
    "$(declare -p GLOBIGNORE IFS FIGNORE BASH_COMPAT 2>&1)" "$(compgen -v | grep -Ev "$state_skip")"
}
"""

    # An interactive bash as its user has it: a row's setting is entered first, then its line is
    # typed and Tab pressed once; Ctrl-X 9 records the line readline made, the replies, whether a
    # marker file exists and the shell's settings, and Enter runs the line, history expansion
    # and all, with kiv a function that records the words the shell hands it.
    ENTER_RC = STATE_RC + r"""
cd "$FOLDER"
PS1='READY$ ' PS2='MORE${n}> '
if [[ -n $PACKAGE ]]; then source "$PACKAGE"; fi
source <(command kiv @completion bash)
# What the completion prints (errors) goes to a file of its own.
replies() { __kiv_bash_autocomplete "$@" 2>>"$LOG.stderr"; reply=("${COMPREPLY[@]}"); }
complete -F replies kiv
n=0 reply=()
kiv() {
  if [[ ${1-} == __complete ]]; then command kiv "$@"; return; fi
  printf '%s\0' "$@" >"$LOG.args.new"
  mv "$LOG.args.new" "$LOG.args.$((n - 1))"
}
record() {
  local ran=0
  if [[ -e RAN1 || -e RAN2 ]]; then ran=1; rm -f RAN1 RAN2; fi
  printf '%s\0' "$READLINE_LINE" "$ran" "$(shell_state)" "${before-}" "${#reply[@]}" \
    "$(cat "$LOG.stderr" 2>/dev/null)" >"$LOG.new"
  : >"$LOG.stderr"
  mv "$LOG.new" "$LOG.$n"
  n=$((n + 1)) reply=()
}
bind -x '"\C-x9": record'
if [[ -z $PACKAGE ]]; then COMP_WORDBREAKS=$BREAKS; fi
"""
    # Debian's bash-completion package, which sets word breaks and shell options of its own.
    PACKAGE = "/usr/share/bash-completion/bash_completion"
    RESET = ("set +euo pipefail; rm -f RAN1 RAN2; unset FIGNORE GLOBIGNORE 2>/dev/null; "
             "[[ ${IFS@a} == *r* ]] || IFS=$' \\t\\n'; "
             "bind 'set completion-ignore-case off'; "
             "shopt -u failglob nullglob nocaseglob extglob dotglob nocasematch; "
             "shopt -s force_fignore globskipdots")

    def entered(self, folder, breaks, rows, env):
        """For each (setting, typed, runs) of rows, in an interactive bash in folder: the line
        after one Tab, whether a marker file was there, the settings after the Tab and before
        it, the number of replies, what the completion printed, and the words kiv got when
        Enter ran the line (None if it did not: runs says whether it should); None for the rows
        from one whose Tab left no shell to record it."""
        screen, log = self.interactive_bash(self.ENTER_RC, folder, breaks, env)

        # Readline takes typed keys in order; the waits are for what runs: the Tab and Enter.
        for n, (setting, typed, runs) in enumerate(rows):
            screen.send((setting + "; " if setting else "") + "before=$(shell_state)", "Enter")
            screen.send(typed, "Tab", *RECORD)
            if not self.written("%s.%d" % (log, n), 10):
                break
            screen.send("", "Enter")
            if runs and self.written("%s.args.%d" % (log, n), 30):
                pass  # what is typed next waits for the next prompt
            else:
                # A line left open waits for more: Ctrl-C drops it once the shell asks for the
                # rest. Sent sooner, it would reach the shell between two reads of a line,
                # where bash takes it only at the next key and drops that key.
                screen.wait_for("MORE%d>" % (n + 1))
                screen.send("", "C-c")
            screen.send(self.RESET, "Enter")
        else:
            screen.type("echo DONE")
            screen.keys("Enter")
            screen.wait_for("\nDONE")
        results = []
        for n in range(len(rows)):
            if not os.path.exists("%s.%d" % (log, n)):
                results.append(None)
                continue
            with open("%s.%d" % (log, n), "rb") as f:
                line, ran, after, before, count, printed = f.read().decode().split("\0")[:-1]
            args = None
            if os.path.exists("%s.args.%d" % (log, n)):
                with open("%s.args.%d" % (log, n), "rb") as f:
                    args = f.read().decode().split("\0")[:-1]
            results.append((line, ran == "1", after, before, int(count), printed, args))
        return results

    @unittest.skipUnless(TMUX, "tmux is not installed")
    def test_hostile_names_settings_and_typed_text_in_an_interactive_shell(self):
        names = os.path.join(self.tmp, "hostile")
        os.mkdir(names)
        r, s = "r$((0$(touch RAN1))).txt", "s${a[$(touch RAN2)]}.txt"
        for name in (r, s, "it's.txt", "itx.txt", "a\\b.txt", "ax.txt", 'q"r.txt', "qx.txt",
                     "ab c.txt", "ab$d.txt", "end'", 'dq"', "bang!.txt", "file.o", "file.txt",
                     "plain.txt", "\u00e9a1.txt", "yro/alpha.txt", "yro/my dir/a b.txt",
                     "yfi/alpha.txt", "yfi/alpha.o"):
            os.makedirs(os.path.dirname(os.path.join(names, name)), exist_ok=True)
            open(os.path.join(names, name), "w").close()
        home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(home, "hdir"))
        open(os.path.join(home, "homefile.txt"), "w").close()
        system = "kiv messages create --system "
        upload = "kiv files upload --file "
        every = ("shopt -s failglob nullglob nocaseglob extglob dotglob nocasematch; "
                 "GLOBIGNORE='*.txt'")
        # setting, typed, the line after Tab (None: not checked), the word kiv gets last
        rows = [
            # Inside a quote the user opened, a name that bash would expand runs nothing.
            ("", system + '"@r', system + '"@r\\$((0\\$(touch RAN1))).txt" ', "@" + r),
            ("", system + "'@r", system + "'@%s' " % r, "@" + r),
            ("", system + '"@file://r', None, "@file://" + r),
            ("", system + '"@data://r', None, "@data://" + r),
            ("", 'kiv messages create --system="@s', None, "--system=@" + s),
            ("", system + '"@./s', None, "@./" + s),
            ("", 'kiv beta:agents create --metadata "note=@r', None, "note=@" + r),
            # A name ending with the open quote's character, and one holding "!".
            ("", system + "'@end", system + "'@end'\\''' ", "@end'"),
            ("", system + '"@dq', system + '"@dq\\"" ', '@dq"'),
            ("", system + '"@bang', system + '"@bang"\\!".txt" ', "@bang!.txt"),
            # The user's settings change no match.
            ("FIGNORE=.o", system + "@fil", system + "@file.txt ", "@file.txt"),
            ("FIGNORE=.o; shopt -u force_fignore", system + "@file.", system + "@file.txt ",
             "@file.txt"),
            # Without force_fignore, names FIGNORE would drop all are kept.
            ("FIGNORE=.o; shopt -u force_fignore", system + "@file.o", system + "@file.o ",
             "@file.o"),
            ("IFS=0123456789", system + "@pla", system + "@plain.txt ", "@plain.txt"),
            (every, system + "@pla", system + "@plain.txt ", "@plain.txt"),
            (every, system + "@PLA", system + "@PLA", "@PLA"),
            # What was typed stays.
            ("", system + "@it\\'", system + "@it\\'s.txt ", "@it's.txt"),
            ("", system + "@a\\\\", system + "@a\\\\b.txt ", "@a\\b.txt"),
            ("", system + '@q\\"', system + '@q\\"r.txt ', '@q"r.txt'),
            ("", system + '@"$HOME/h"om', system + '@"$HOME/h"omefile.txt ',
             "@%s/homefile.txt" % home),
            ("", system + '"@$HOME/hom', system + '"@$HOME/homefile.txt" ',
             "@%s/homefile.txt" % home),
            # The line is read in characters, not bytes.
            ("", 'kiv messages create --metadata "\u00fc=x" --system @\u00e9',
             'kiv messages create --metadata "\u00fc=x" --system @\u00e9a1.txt ', "@\u00e9a1.txt"),
            # Two names that part at a quoted character: the line stays as it was.
            ("", system + "@ab", system + "@ab", "@ab"),
            ("", system + "@file://ab", system + "@file://ab", "@file://ab"),
            # A folder gets its "/" and no blank, whatever was typed before it.
            ("", system + '@"$HOME"/hd', system + '@"$HOME"/hdir/', "@%s/hdir/" % home),
            ("", system + '"@$HOME/hd', system + '"@$HOME/hdir/"', "@%s/hdir/" % home),
            # Each option that changes a glob, alone and together, GLOBIGNORE unset or set:
            # bash sets dotglob when GLOBIGNORE comes back.
            ("unset GLOBIGNORE; shopt -s dotglob", "kiv mod", "kiv models ", "models"),
            ("unset GLOBIGNORE; shopt -s dotglob", upload + "pla", upload + "plain.txt ",
             "plain.txt"),
        ] + [
            (setting, system + "@pla", system + "@plain.txt ", "@plain.txt")
            for setting in ("unset GLOBIGNORE; shopt -s dotglob", "GLOBIGNORE=x; shopt -u dotglob",
                            "shopt -s nullglob", "shopt -s failglob", "shopt -s nocaseglob",
                            "shopt -s nocasematch", "shopt -s extglob", "shopt -u globskipdots",
                            "unset GLOBIGNORE; " + every[:every.index(";")],
                            "GLOBIGNORE=x; " + every[:every.index(";")] + "; shopt -u dotglob")
        ] + [
            # A readline setting that turns on a glob option for the script's own glob.
            ("bind 'set completion-ignore-case on'", system + "@PLA", system + "@plain.txt ",
             "@plain.txt"),
            ("bind 'set completion-ignore-case on'; " + every, system + "@PLA",
             system + "@plain.txt ", "@plain.txt"),
            # A command typed after '@"' runs only when the line does.
            ("", system + '@"$(touch RAN1)/pl', system + '@"$(touch RAN1)/pl', None),
            # A readonly GLOBIGNORE keeps the line (then stays: last but for those below).
            ("declare -r GLOBIGNORE=", system + "@pla", system + "@plain.txt ", "@plain.txt"),
            # So do a read-only IFS and FIGNORE on every road, names holding a blank and all.
            ("declare -r IFS=$' \\t\\n'", "kiv mod", "kiv models ", "models"),
            ("", upload + "yro/al", upload + "yro/alpha.txt ", "yro/alpha.txt"),
            ("", upload + "yro/my\\ dir/a\\ b", upload + "yro/my\\ dir/a\\ b.txt ",
             "yro/my dir/a b.txt"),
            ("", system + "@yro/al", system + "@yro/alpha.txt ", "@yro/alpha.txt"),
            ("", system + '"@yro/al', system + '"@yro/alpha.txt" ', "@yro/alpha.txt"),
            ("", system + "@yro/my\\ dir/a\\ b", system + "@yro/my\\ dir/a\\ b.txt ",
             "@yro/my dir/a b.txt"),
            ("", system + '"@yro/my dir/a b', system + '"@yro/my dir/a b.txt" ',
             "@yro/my dir/a b.txt"),
            ("declare -r FIGNORE=.o", system + "@yfi/al", system + "@yfi/alpha.txt ",
             "@yfi/alpha.txt"),
            ("shopt -u force_fignore", system + "@yfi/al", system + "@yfi/alpha.txt ",
             "@yfi/alpha.txt"),
            ("shopt -u force_fignore", system + "@yfi/alpha.o", system + "@yfi/alpha.o ",
             "@yfi/alpha.o"),
            ("shopt -u force_fignore", system + '"@yfi/alpha.o', system + '"@yfi/alpha.o" ',
             "@yfi/alpha.o"),
        ] + [
            # The shell options neither end the shell nor drop the line (last: a shell that
            # ends takes the rows after it).
            ("set -e", upload + "pla", upload + "plain.txt ", "plain.txt"),
            ("set -e", system + "@pla", system + "@plain.txt ", "@plain.txt"),
            ("set -u", upload + "pla", upload + "plain.txt ", "plain.txt"),
            ("set -euo pipefail", system + '"@pla', system + '"@plain.txt" ', "@plain.txt"),
        ]
        settings = [(name, breaks, "") for name, breaks in self.BREAKS.items()
                    if name != "nor does :"]
        if os.path.exists(self.PACKAGE):
            settings.append(("the package loaded", "", self.PACKAGE))
        for name, breaks, package in settings:
            got = self.entered(names, breaks, [(setting, typed, word is not None)
                                               for setting, typed, _, word in rows],
                               {"HOME": home, "LANG": "C.UTF-8", "PACKAGE": package})
            for (setting, typed, line, word), result in zip(rows, got):
                with self.subTest(breaks=name, setting=setting, typed=typed):
                    self.assertIsNotNone(result, "the shell or the line is gone after Tab")
                    got_line, ran, after, before, count, printed, args = result
                    self.assertFalse(ran, "Tab ran a command that a name holds")
                    self.assertEqual(printed, "")
                    if line is not None:
                        self.assertEqual(got_line, line)
                    self.assertEqual(after, before)
                    self.assertEqual(args and args[-1], word)
                    if typed.endswith("ab"):
                        self.assertEqual(count, 2)


    # Bash is the judge of a file reference: in one interactive bash, the same path is typed
    # after cat, which has no completion of its own, and after "@", and each key is pressed on
    # both: Tab, insert-completions (Ctrl-Y, as M-*) and menu-complete (Ctrl-T). Ctrl-X 9 records
    # the line, the words the shell reads from it (a line left inside a quote is read with that
    # quote closed), for kiv the names its replies give, and whether the shell's state (options,
    # the variable list, IFS, GLOBIGNORE, FIGNORE) is what it was before the key.
    JUDGE_RC = STATE_RC + r"""
cd "$FOLDER"
PS1='READY$ '
unset HISTFILE
if [[ -n $PACKAGE ]]; then source "$PACKAGE"; complete -r cat; complete -r -D; fi
source <(command kiv @completion bash)
replies() { __kiv_bash_autocomplete "$@"; reply=("${COMPREPLY[@]}"); }
complete -F replies kiv
n=0 reply=()
record() {
  local J_ran=0 J_args=() J_quote J_names=() J_reply J_name J_same=0
  local J_q=${READLINE_LINE#*--system }
  if [[ $J_q == @[\"\']* ]]; then J_q=${J_q:1:1}; else J_q=${J_q%%@*}; fi
  [[ $(shell_state) != "$J_before" ]] || J_same=1
  for J_reply in "${reply[@]}"; do
    eval "J_name=$J_q$J_reply$J_q" 2>/dev/null && J_names+=("${J_name#@}")
  done
  cat() { J_ran=1 J_args=("$@"); }
  kiv() { J_ran=1 J_args=("$@"); }
  touch() { :; }  # what a name holds, should a line let it run
  for J_quote in '' '"' "'"; do
    eval "$READLINE_LINE$J_quote" 2>/dev/null
    ((!J_ran)) || break
  done
  unset -f cat kiv touch
  printf '%s\0' "$READLINE_LINE" "$J_ran" "$J_same" "${#J_names[@]}" "${J_names[@]}" \
    "${J_args[@]}" >"$LOG.new"
  mv "$LOG.new" "$LOG.$n"
  n=$((n + 1)) reply=() READLINE_LINE='' READLINE_POINT=0
}
bind -x '"\C-x9": record'
bind '"\C-y": insert-completions'
bind '"\C-t": menu-complete'
bind '"\C-o": menu-complete-backward'
if [[ -z $PACKAGE ]]; then COMP_WORDBREAKS=$BREAKS; fi
"""
    JUDGE_RESET = ("unset FIGNORE GLOBIGNORE BASH_COMPAT GLOBSORT; "
                   "shopt -u nocaseglob dotglob compat41 failglob extglob nullglob nocasematch; "
                   "shopt -s force_fignore; bind 'set emacs-mode-string @'; "
                   "for v in completion-ignore-case completion-map-case "
                   "mark-symlinked-directories; do bind \"set $v off\"; done; "
                   "for v in match-hidden-files mark-directories; do bind \"set $v on\"; done")
    KEYS = ("Tab", "C-y", "C-t")

    def judged(self, folder, breaks, package, rows, keys=KEYS):
        """For each (setting, form, path, back) of rows, in one interactive bash in folder: for
        each key of keys (a key, or a tuple of keys pressed in turn), what cat made of the path
        and what kiv made of it after "@" (form being the quote typed before the path, or "@"
        and the quote typed after it), each as (line, words read, names replied, state kept),
        the cursor moved back by back characters before the key. The keys go to the shell
        without a pause; readline takes them in order."""
        screen, log = self.interactive_bash(self.JUDGE_RC, folder, breaks, {"PACKAGE": package})
        n = 0
        for setting, form, path, back in rows:
            screen.send((setting + "; " if setting else "") + "J_before=$(shell_state)", "Enter")
            cat = "cat " + form.lstrip("@")
            ref = "kiv messages create --system " + (form if form.startswith("@") else form + "@")
            for key in keys:
                for before in (cat, ref):
                    screen.send(before + path, *(["Left"] * back),
                                *(key if isinstance(key, tuple) else [key]), *RECORD)
                    n += 1
            screen.send(self.JUDGE_RESET, "Enter")
        self.assertTrue(self.written("%s.%d" % (log, n - 1), 240), screen.text())
        results = []
        for i in range(n):
            with open("%s.%d" % (log, i), "rb") as f:
                fields = f.read().split(b"\0")[:-1]
            line, ran, same, count = fields[0], fields[1] == b"1", fields[2] == b"1", \
                int(fields[3])
            replies, args = fields[4:4 + count], fields[4 + count:]
            results.append((line, args if ran else None, replies, same))
        per_row = 2 * len(keys)
        return [[results[i + k:i + k + 2] for k in range(0, per_row, 2)]
                for i in range(0, n, per_row)]

    @unittest.skipUnless(TMUX, "tmux is not installed")
    def test_file_references_complete_as_bash_completes_the_path(self):
        folder = os.path.join(self.tmp, "judged").encode()
        os.mkdir(folder)
        for name in (b"plain.txt", b"PLAN.md", b".hidden.txt", b"my-file.txt", b"ab c.txt",
                     b"aB$d.txt", b"file.o", b"file.txt"):
            open(os.path.join(folder, name), "w").close()
        for name in (b"sub", b"xo", b"e\xff"):
            os.mkdir(os.path.join(folder, name))
            open(os.path.join(folder, name, b"x.txt"), "w").close()
        os.symlink(b"sub", os.path.join(folder, b"lnk"))
        # Folders enough that each is not looked for among the names one by one: among files,
        # and alone.
        for i in range(70):
            os.makedirs(os.path.join(folder, b"many", b"d%d" % i))
            os.makedirs(os.path.join(folder, b"all", b"d%d" % i))
            open(os.path.join(folder, b"many", b"f%d.txt" % i), "w").close()
        # Names that hold shell syntax or end with a quote, two that sort apart when quoted,
        # folders alike but for case, a folder of one folder, and a name that a quote left open
        # would run.
        for name in (b"mst/x;touch RANM;y.txt", b"mst/xb.txt", b'g1/endd"', b"g1/ende.txt",
                     b"g1/my file.txt", b"g1/my-other.txt", b"case/Docs/mine.txt",
                     b"case/docs/mine.txt", b"one/sub/x.txt", b"lvl1/a;touch RAN-Z1;: '\"",
                     b"lvl2/plain.txt"):
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            open(os.path.join(folder, name), "w").close()
        ignore_case = "bind 'set completion-ignore-case on'"
        # setting, path (each typed outside quotes and inside a double quote)
        rows = [
            ("", "pla"), ("", "PLA"), ("", ""), ("", "."), ("", ".."), ("", "a"),
            (ignore_case, "PLA"), (ignore_case, "PLAI"), (ignore_case, "a"),
            (ignore_case, "my_f"), (ignore_case + "; bind 'set completion-map-case on'", "my_f"),
            ("bind 'set completion-map-case on'", "my_f"),
            ("bind 'set match-hidden-files off'", ""), ("bind 'set match-hidden-files off'", "."),
            ("bind 'set mark-directories off'", "su"), ("bind 'set mark-directories off'", "sub"),
            ("", "ln"), ("", "lnk"), ("bind 'set mark-symlinked-directories on'", "ln"),
            ("", "su"), ("", "sub/"), ("", "e"), ("", "e\udcff/"), ("", "e\udcff/x"),
            ("", "many/"), ("", "many/d6"), ("", "all/d"), ("", "all/d6"),
            ("bind 'set mark-directories off'", "all/d"),
            ("FIGNORE=o/:.o", "x"), ("FIGNORE=o/:.o", "fi"), ("FIGNORE=.o", "file"),
            ("FIGNORE=.o; shopt -u force_fignore", "file.o"), ("FIGNORE=.", "."),
            ("FIGNORE=e.txt", "sub/"), ("FIGNORE=b/x.txt", "sub/"),
            ("unset GLOBIGNORE; shopt -s dotglob", ""), ("shopt -s nocaseglob", "PLA"),
            ("GLOBIGNORE='*.txt'", "pla"), ("shopt -s failglob extglob", "pl"),
            ("shopt -s nullglob failglob nocaseglob extglob dotglob nocasematch", "pla"),
            (ignore_case + "; shopt -s nullglob failglob extglob dotglob nocasematch", "PLA"),
            (ignore_case, "case/do"), (ignore_case, "case/DO"), ("", "case/d"),
            # A string setting whose value reads like another setting.
            ("bind 'set emacs-mode-string \"mark-directories off\"'", "su"),
            # Every compatibility level quotes alike.
            ("BASH_COMPAT=42", "lvl1/"), ("BASH_COMPAT=42", "lvl2/pl"),
            ("BASH_COMPAT=31", "g1/my"), ("shopt -s compat41", "lvl1/"),
            ("BASH_COMPAT=42", "g1/end"),
        ]
        # A variable in the path reads as the user's shell holds it, whatever its name: each
        # name of the script's own without its prefix, and GLOBIGNORE, which it sets for itself.
        os.makedirs(os.path.join(self.tmp, "hdir"))
        open(os.path.join(self.tmp, "hdir", "inner.txt"), "w").close()
        script = self.script("bash")
        names = {n[len("__kiv_"):] for n in re.findall(r"\b__kiv_\w+", script)}
        for declared in re.findall(r"\blocal ([^\n;]*)", script):
            names |= {w for w in re.findall(r"(?:^| )([A-Za-z_]\w*)", declared)
                      if not w.startswith("__kiv_")}
        # The test's own, the shell's word splitting, and those that bash sets for every
        # completion function.
        names = {n for n in names - {"n", "reply", "IFS"} if not n.startswith("COMP_")}
        rows += [("%s=$HOME/hdir" % v, "$%s/in" % v) for v in sorted(names) + ["GLOBIGNORE"]]
        rows = [(setting, form, path, 0) for setting, path in rows for form in ("", '"')]
        # Every form of reference: a quote before "@" or right after it; and the cursor moved
        # back into a folder's name.
        rows += [(setting, form, path, 0) for setting, path in [
            ("", "pla"), ("", ""), ("", "a"), ("", "mst/x"), ("", "g1/end"), ("", "g1/my"),
            ("", "e\udcff/x"), ("", "sub/"), ("", "many/d6"), ("BASH_COMPAT=42", "lvl1/"),
            (ignore_case, "case/do")] for form in ("'", '@"', "@'")]
        rows += [("", form, "one/sub/x.txt", 6) for form in ("", '"', '@"')]
        settings = [(name, breaks, "") for name, breaks in self.BREAKS.items()
                    if name != "nor does :"]
        if os.path.exists(self.PACKAGE):
            settings.append(("the package loaded", "", self.PACKAGE))
        for name, breaks, package in settings:
            got = self.judged(folder.decode(errors="surrogateescape"), breaks, package, rows)
            for (setting, form, path, back), keys in zip(rows, got):
                for key, (mine, ref) in zip(self.KEYS, keys):
                    with self.subTest(breaks=name, setting=setting, typed=form + path, key=key,
                                      back=back):
                        self.judge(folder, setting, form + path, key, mine, ref,
                                   keys[1][0] if key == "Tab" and not back else None)

    # Ctrl-X 9 records the line a key made and whether the key made a marker file, then runs the
    # line as Enter would, kiv a function that records the words it is handed, and records
    # whether that made one; then clears the line.
    BREAK_RC = r"""
cd "$FOLDER"
PS1='READY$ '
unset HISTFILE
source <(command kiv @completion bash)
n=0
record() {
  local at_key=0 at_enter=0 ran=0 args=() quote
  if compgen -G 'RAN*' >/dev/null; then at_key=1; rm -f RAN*; fi
  kiv() { ran=1 args=("$@"); }
  # A line left inside a quote is run with that quote closed.
  for quote in '' '"' "'"; do
    eval "$READLINE_LINE$quote" 2>/dev/null
    ((!ran)) || break
  done
  unset -f kiv
  if compgen -G 'RAN*' >/dev/null; then at_enter=1; rm -f RAN*; fi
  printf '%s\0' "$READLINE_LINE" "$at_key" "$at_enter" "$ran" "${args[@]}" >"$LOG.new"
  mv "$LOG.new" "$LOG.$n"
  n=$((n + 1)) READLINE_LINE='' READLINE_POINT=0
}
bind -x '"\C-x9": record'
bind '"\C-y": insert-completions'
bind '"\C-t": menu-complete'
bind '"\C-o": menu-complete-backward'
COMP_WORDBREAKS=$BREAKS
"""

    @unittest.skipUnless(TMUX, "tmux is not installed")
    def test_a_name_holding_a_line_break_is_offered_in_no_piece(self):
        # A piece of such a name would be taken for a name of its own, and one that holds shell
        # syntax would run when readline's file hooks expand it or when the line runs.
        folder = os.path.join(self.tmp, "breaks")
        payloads = ["`touch RAN0`", "$(touch${IFS}RAN1)", "${x[$(touch RAN2)]}",
                    "$((0$(touch RAN3)))", "=$(touch RAN4)"]
        names = ["e%d/q\n%s" % (i, p) for i, p in enumerate(payloads)] + [
            "e5/q\n$(touch RAN5)", "e5/qa.txt", "e5/qb.txt", "nl\nname.txt", "plain.txt",
            "d\nx/f.txt"]
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            open(os.path.join(folder, name), "w").close()
        upload, system = "kiv files upload --file ", "kiv messages create --system "
        # typed ("\n" typed as a quoted line break), whether a name is offered
        rows = [(upload + "e%d/" % i, False) for i in range(len(payloads))] + [
            (upload + "e5/q", True), (upload + "nl", False), (upload + '"d\nx/f', False),
            (system + "@e2/", False), (system + '"@e0/', False), (system + "@nl", False),
            (system + '"@d\nx/f', False), (system + "@e5/q", True)]
        keys = [("Tab",), ("Tab", "Tab"), ("C-y",), ("C-t",), ("C-t", "C-t"), ("C-o",)]
        for breaks in (self.AT_BREAKS, self.BREAKS["@ does not"]):
            screen, log = self.interactive_bash(self.BREAK_RC, folder, breaks, {})
            n = 0
            for typed, _ in rows:
                for key in keys:
                    pieces = typed.split("\n")
                    for piece in pieces[:-1]:
                        screen.send(piece, "C-v", "C-j")
                    screen.send(pieces[-1], *key, *RECORD)
                    n += 1
            self.assertTrue(self.written("%s.%d" % (log, n - 1), 60), screen.text())
            n = 0
            for typed, offered in rows:
                flag = typed.split()[3]
                word = typed.split(flag + " ")[1].strip('"')
                for key in keys:
                    with open("%s.%d" % (log, n), "rb") as f:
                        line, at_key, at_enter, ran, *args = \
                            f.read().decode(errors="surrogateescape").split("\0")[:-1]
                    n += 1
                    with self.subTest(breaks=breaks, typed=typed, key=key):
                        self.assertEqual((at_key, at_enter), ("0", "0"), line)
                        if not offered:
                            self.assertEqual(line, typed)
                        self.assertEqual(ran, "1", line)
                        # Every word after the flag names a file, or is the text typed.
                        for got in args[args.index(flag) + 1:]:
                            self.assertTrue(got == word or os.path.exists(
                                os.path.join(folder, got[got.startswith("@"):])), (line, args))

    @unittest.skipUnless(TMUX, "tmux is not installed")
    def test_a_common_part_reads_back_whatever_the_key_order_or_word_breaks(self):
        # Past the last name, menu-complete (forward and backward) puts back the replies' common
        # part, which must end between two of a name's characters; it must not rest on the order
        # a glob returns the names in (GLOBSORT), nor on the word breaks (none at all).
        folder = os.path.join(self.tmp, "cycled")
        for name in ("q2/x b.txt", "q2/x(c).txt", "q3/a'b", 'q3/a"b', "d05/a;touch RAN-05;b",
                     "d06/it's", "gs/a;1", "gs/a&2", "gs/a;3"):
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            open(os.path.join(folder, name), "w").close()
        for age, name in enumerate(("gs/a;1", "gs/a&2", "gs/a;3")):
            os.utime(os.path.join(folder, name), (1000 + age, 1000 + age))
        wrap = (("C-t",) * 3, ("C-o",) * 3)
        # word breaks, keys, rows of (setting, form, path, cursor moved back)
        groups = [
            (self.AT_BREAKS, wrap,
             [("", form, path, 0) for path in ("q2/x", "q3/a") for form in ("", '"', "'")]),
            (self.AT_BREAKS, self.KEYS + (("C-t",) * 4,),
             [("GLOBSORT=mtime", form, "gs/a", 0) for form in ("", '"', '@"')]),
            ("", self.KEYS,
             [("", form, path, 0) for path in ("d05/", "d06/")
              for form in ("", '"', "'", '@"', "@'")]),
        ]
        for breaks, keys, rows in groups:
            got = self.judged(folder, breaks, "", rows, keys)
            for (setting, form, path, back), pressed in zip(rows, got):
                for key, (mine, ref) in zip(keys, pressed):
                    with self.subTest(breaks=breaks, setting=setting, typed=form + path,
                                      key=key):
                        self.judge(folder.encode(), setting, form + path, key, mine, ref, None)

    # An interrupt at any moment of a Tab in a folder of many names: the Ctrl-C lands in each
    # phase of the completion (the glob, the names looked at one by one, the replies read back)
    # as the machine's speed has it. Afterwards the shell runs the next command, its state as
    # it was. (One Tab on names that share a start inserts that start and lists nothing.)
    INTERRUPT_RC = STATE_RC + r"""
cd "$FOLDER"
PS1='READY$ '
unset HISTFILE
source <(command kiv @completion bash)
"""

    @unittest.skipUnless(TMUX, "tmux is not installed")
    def test_an_interrupt_during_a_tab_leaves_the_shell_as_it_was(self):
        many = os.path.join(self.tmp, "many")
        os.mkdir(many)
        for i in range(100000):
            os.close(os.open(os.path.join(many, "f%d.txt" % i), os.O_CREAT | os.O_WRONLY))
        ignore_case = "bind 'set completion-ignore-case on'"
        # The readonly GLOBIGNORE comes last: it cannot be undone.
        settings = ["", ignore_case, "FIGNORE=.o", ignore_case + "; FIGNORE=.o",
                    "declare -r GLOBIGNORE="]
        screen, log = self.interactive_bash(self.INTERRUPT_RC, self.tmp, self.AT_BREAKS, {})
        tries = [(setting, delay) for setting in settings for delay in (0.15, 0.5, 0.8)]
        for n, (setting, delay) in enumerate(tries):
            screen.send((setting + "; " if setting else "") + "before=$(shell_state)", "Enter")
            screen.send("kiv messages create --system @many/f", "Tab")
            time.sleep(delay)
            screen.send("", "C-c")
            # Up to 5.2 bash takes a Ctrl-C during a completion function, whatever the
            # function, only at the next key: the line stays, what is typed next is added to it,
            # and Enter runs it all but its first character. The line emptied and run is none.
            screen.send("", "C-e", "C-u", "Enter")
            # Bash leaves the COMPREPLY of any completion function interrupted once it set it.
            screen.send('unset COMPREPLY; [[ $(shell_state) == "$before" ]]; '
                        'echo $? >"$LOG.new"; mv "$LOG.new" "$LOG.%d"' % n, "Enter")
            with self.subTest(setting=setting, delay=delay):
                self.assertTrue(self.written("%s.%d" % (log, n), 30),
                                "no shell ran the next command:\n" + screen.text())
                with open("%s.%d" % (log, n)) as f:
                    self.assertEqual(f.read(), "0\n",
                                     "the shell's state changed:\n" + screen.text())
            screen.send("bind 'set completion-ignore-case off'; unset FIGNORE", "Enter")

    @staticmethod
    def misquoted_by_bash(folder, words, got):
        """Whether bash's own words differ from kiv's only where bash's own misquoted a name
        (bash 5.3 leaves a "$" unquoted inside double quotes): as many words, each of kiv's
        names a file, and each of bash's that names one is among them."""
        def named(w):
            return os.path.lexists(os.path.join(folder, w))
        words, got = [w.rstrip(b"/") for w in words], [w.rstrip(b"/") for w in got]
        return (len(words) == len(got) and sorted(words) != sorted(got) and
                all(named(w) for w in got) and any(not named(w) for w in words) and
                {w for w in words if named(w)} <= set(got))

    def judge(self, folder, setting, typed, key, mine, ref, listed):
        """Holds what kiv's line (ref) says to the shell after key to what cat's (mine) says:
        the words read and whether a blank ends them, the shell's state, and after Tab the
        names listed (listed: cat's line after insert-completions) and their folder marks."""
        self.assertIsNotNone(ref[1], ref[0])
        self.assertTrue(ref[3], "the shell's state changed")
        form = typed[:len(typed) - len(typed.lstrip("@\"'"))]
        tail = mine[0][len(b"cat " + form.lstrip("@").encode()):]
        words = mine[1] if mine[1] and tail else []
        if key == "C-y":
            # Every name, each a word of its own (then what followed the cursor).
            got = ref[1][3:]
            self.assertTrue(got and got[0].startswith(b"@"), ref)
            got = [w[w.startswith(b"@"):] for w in got]
            if not self.misquoted_by_bash(folder, words, got):
                self.assertEqual((got or [b""], ref[0].endswith(b" ")),
                                 (words or [b""], tail != b"" and mine[0].endswith(b" ")),
                                 (mine[0], ref[0]))
            return
        # The word the shell reads, and whether a blank ends it.
        want = (words[-1] if words else b"", tail != b"" and mine[0].endswith(b" "))
        word = ref[1][-1]
        self.assertTrue(word.startswith(b"@"), ref)
        if not self.misquoted_by_bash(folder, want[:1], [word[1:]]):
            self.assertEqual((word[1:], ref[0].endswith(b" ")), want, (mine[0], ref[0]))
        if listed is None or form.startswith("@"):
            return
        # The names listed; a folder's with "/" where bash lists it so.
        if self.misquoted_by_bash(folder, listed[1] or [], ref[2]):
            pass
        elif len(ref[2]) > 1 or (listed[1] and len(listed[1]) > 1):
            self.assertEqual({n.rstrip(b"/") for n in ref[2]},
                             {w.rstrip(b"/") for w in listed[1] or []}, listed[0])
        if len(ref[2]) > 1 and "$" not in typed:
            marked = "'set mark-directories off'" not in setting
            self.assertEqual(
                {n for n in ref[2] if n.endswith(b"/")},
                {n for n in ref[2] if marked and os.path.isdir(
                    os.path.join(folder, n.rstrip(b"/")))})

@needs_root
@unittest.skipUnless(ZSH, "zsh is not installed")
class ZshScriptTest(CompletionTest):
    # The completion system's helpers are replaced by ones that print what they were given.
    STUBS = r'''
_describe() { print -r -- "describe ${(j:|:)${(P)2}}"; }
_files() { print -r -- "files $IPREFIX|$PREFIX"; }
compset() {
  [[ $1 == -P ]] || return 1
  local m=${(M)PREFIX##$~2}
  [[ -n $m ]] || return 1
  IPREFIX+=$m; PREFIX=${PREFIX#$m}
}
t() { words=("$@"); CURRENT=$#; PREFIX=${words[CURRENT]}; IPREFIX=; $fn; print "status $?"; }
'''

    def test_sourced(self):
        out = self.shell([ZSH, "-f", "-c"], r'''
autoload -U compinit && compinit -u -D
source <(kiv @completion zsh)
print -r -- "registered $_comps[kiv]"
fn=__kiv_zsh_autocomplete
''' + self.STUBS + r'''
t kiv beta:mo
t kiv models retrieve --model-id ''
t kiv models list --x=@file://fi
''').splitlines()
        self.assertEqual(out, [
            "registered __kiv_zsh_autocomplete",
            "describe beta\\:models", "status 0",
            "files |", "status 0",
            "files --x=@file://|fi", "status 0",
        ])

    def test_autoloaded_from_fpath(self):
        folder = os.path.join(self.tmp, "zfunc")
        os.mkdir(folder)
        with open(os.path.join(folder, "_kiv"), "w") as f:
            f.write(self.script("zsh"))
        out = self.shell([ZSH, "-f", "-c"], "fpath=(%s $fpath)\nautoload -Uz _kiv\nfn=_kiv\n"
                         % folder + self.STUBS + "t kiv models li\n").splitlines()
        self.assertEqual(out, ["describe list:List available models.", "status 0"])


def fish_quoted(text):
    return "'%s'" % text.replace("\\", "\\\\").replace("'", "\\'")


@needs_root
@unittest.skipUnless(FISH, "fish is not installed")
class FishScriptTest(CompletionTest):
    def test_candidates_and_file_references(self):
        out = self.shell([FISH, "--no-config", "-c"], r'''
kiv @completion fish | source
complete -C'kiv models li'; echo ==
complete -C'kiv models retrieve --model-id fi'; echo ==
complete -C'kiv models list --file=@fi'; echo ==
complete -C'kiv models list @file://s'; echo ==
''')
        parts = out.split("==\n")
        self.assertEqual(parts[0], "list\tList available models.\n")
        self.assertEqual(parts[1], "file.txt\n")
        self.assertEqual(parts[2], "--file=@file.txt\n")
        self.assertEqual(parts[3], "@file://sub/\n")

    def test_a_name_holding_a_line_break_is_offered_whole(self):
        # Read one a line, such a name would be offered in pieces, each taken for a name of its
        # own, and one that holds shell syntax would run once the line does.
        names = ["pict\nnl.txt", "x\n$(touch RAN0)", "a\n;touch RAN1", "d\nx/f.txt"]
        for name in names:
            os.makedirs(os.path.dirname(os.path.join(self.files, name)), exist_ok=True)
            open(os.path.join(self.files, name), "w").close()
        upload, system = "kiv files upload --file ", "kiv messages create --system "
        # typed, the words the offered candidates read back as
        rows = [
            (upload + "pi", ["pict\nnl.txt"]),
            (upload + "x", ["x\n$(touch RAN0)"]),
            (upload, ["a\n;touch RAN1", "d\nx/", "file.txt", "my file", "pict\nnl.txt", "sub/",
                      "x\n$(touch RAN0)"]),
            (system + "@pi", ["@pict\nnl.txt"]),
            (system + "@a", ["@a\n;touch RAN1"]),
            (system + '"@x', ["@x\n$(touch RAN0)"]),
            (system + '"@pi', ["@pict\nnl.txt"]),
            (system + "@d", ["@d\nx/"]),
            ("kiv models list --file=@file://pi", ["--file=@file://pict\nnl.txt"]),
        ]
        self.assert_offered(rows)
        self.assertEqual([n for n in os.listdir(self.files) if n.startswith("RAN")], [])

    def test_a_word_typed_with_escapes_quotes_or_a_tilde_completes_the_name_it_reads_as(self):
        open(os.path.join(self.files, "pict\nnl.txt"), "w").close()
        home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(home, "docs"))
        open(os.path.join(home, "a\nb.txt"), "w").close()
        upload, system = "kiv files upload --file ", "kiv messages create --system "
        self.assert_offered(home=home, rows=[
            (upload + "~/", [home + "/a\nb.txt", home + "/docs/"]),
            (upload + "~/d", [home + "/docs/"]),
            (upload + "\\~/", []),  # a "~" the shell does not read as home
            (upload + '"~/', []),
            (upload + "my\\ f", ["my file"]),
            (upload + '"my f', ["my file"]),
            (upload + '""', ["file.txt", "my file", "pict\nnl.txt", "sub/"]),
            (upload + "my\\", []),  # an escape not ended yet reads as nothing
            (system + "@my\\ f", ["@my file"]),
            (system + '"@my f', ["@my file"]),
            (system + "x@my\\ f", ["x@my file"]),
        ])

    def test_a_link_to_a_folder_is_offered_with_its_slash(self):
        links = [("files/lnkdir", "sub"), ("files/lnk2", "lnkdir"), ("files/lnkfile", "file.txt"),
                 ("files/lndang", "nowhere"), ("files/sub/lnkup", ".."),
                 ("home/w/lnkdir", "../../files/sub"), ("home/w/lnkfile", "../../files/my file")]
        os.makedirs(os.path.join(self.tmp, "home", "w"))
        for link, target in links:
            os.symlink(target, os.path.join(self.tmp, link))
        self.assert_as_fish_own(home=os.path.join(self.tmp, "home"), rows=[
            ("l", ["lndang", "lnk2/", "lnkdir/", "lnkfile"]),
            ("lnk", ["lnk2/", "lnkdir/", "lnkfile"]),
            ("sub/l", ["sub/lnkup/"]),
            ("~/w/l", ["~/w/lnkdir/", "~/w/lnkfile"]),
        ])

    def test_a_name_ending_in_line_breaks_is_offered_whole_under_the_home_folder(self):
        home = os.path.join(self.tmp, "home")
        os.makedirs(os.path.join(home, "sub"))
        for name in ("D\n", "E\n\n", "sub/D\n\n", "sub/E\n"):
            open(os.path.join(home, name), "w").close()
        self.assert_as_fish_own(home=home, rows=[
            ("~/", ["~/D\\n", "~/E\\n\\n", "~/sub/"]),
            ("~/D", ["~/D\\n"]),
            ("~/E", ["~/E\\n\\n"]),
            ("~/sub/", ["~/sub/D\\n\\n", "~/sub/E\\n"]),
            ("~/sub/E", ["~/sub/E\\n"]),
        ])

    def test_a_name_that_starts_with_a_dash_is_offered_as_typed(self):
        # fish's path filter writes "./" before such a name, which then no longer starts with
        # the typed word.
        os.mkdir(os.path.join(self.files, "-x"))
        for name in ("-dash.txt", "-line\nbreak", "-x/in.txt"):
            open(os.path.join(self.files, name), "w").close()
        self.assert_as_fish_own(home=os.path.join(self.tmp, "home"), rows=[
            ("-d", ["-dash.txt"]),
            ("", ["-dash.txt", "-line\\nbreak", "-x/", "file.txt", "my\\ file", "sub/"]),
            ("-l", ["-line\\nbreak"]),
            ("-x/", ["-x/in.txt"]),
            ("./-d", ["./-dash.txt"]),
        ])
        self.assert_offered([("kiv models list --file=@-d", ["--file=@-dash.txt"])])

    def test_the_readme_line_for_another_prefix_turns_completion_on(self):
        with open(README, encoding="utf-8") as f:
            line, = [l.strip() for l in f if l.startswith("    ") and "fish_complete_path" in l]
        # The folder the script is installed under, whether the README's line is in the
        # user's settings where it says, and whether fish then completes kiv's words.
        rows = [("opt/kiv", True, True), ("opt/kiv", False, False), (".local", False, True)]
        for i, (prefix, configured, completes) in enumerate(rows):
            with self.subTest(prefix=prefix, configured=configured):
                home = os.path.join(self.tmp, "home%d" % i)
                installed = os.path.join(home, prefix, "share", "fish", "vendor_completions.d")
                os.makedirs(installed)
                with open(os.path.join(installed, "kiv.fish"), "w") as f:
                    f.write(self.script("fish"))
                if configured:
                    os.makedirs(os.path.join(home, ".config", "fish"))
                    with open(os.path.join(home, ".config", "fish", "config.fish"), "w") as f:
                        f.write(line.replace("/opt/kiv", os.path.join(home, prefix)) + "\n")
                out = self.shell([FISH, "-c"], "complete -C 'kiv models li'", env={
                    "HOME": home, "XDG_CONFIG_HOME": None, "XDG_DATA_HOME": None,
                    "XDG_DATA_DIRS": None})
                self.assertEqual(out, "list\tList available models.\n" if completes else "")

    def assert_as_fish_own(self, rows, home):
        """Each row: a typed word, and the candidates fish's own file completion offers for it
        (`cat` word), as Tab writes them on the line. kiv offers the same as a flag's value and,
        after "@", in a file reference (where the word does not start with "~")."""
        lines = [("cat ", "", typed) for typed, _ in rows]
        lines += [("kiv files upload --file ", "", typed) for typed, _ in rows]
        lines += [("kiv messages create --system ", "@", typed) for typed, _ in rows
                  if not typed.startswith("~")]
        code = "set -gx HOME %s\nkiv @completion fish | source\n" % fish_quoted(home) + "".join(
            "complete -C --escape %s; echo ==\n" % fish_quoted(before + at + typed)
            for before, at, typed in lines)
        got = self.shell([FISH, "--no-config", "-c"], code).split("==\n")[:-1]
        self.assertEqual(len(got), len(lines), got)
        want = dict(rows)
        for (before, at, typed), printed in zip(lines, got):
            with self.subTest(line=before + at + typed):
                self.assertEqual(sorted(printed.splitlines()), [at + w for w in want[typed]])

    def assert_offered(self, rows, home=None):
        """Each row: a typed line, and the words its candidates read back as once each goes on
        the line as Tab puts it there."""
        code = "set -gx HOME %s\n" % fish_quoted(home) if home else ""
        code += "kiv @completion fish | source\n" + "".join(
            "for c in (complete -C --escape %s); eval \"printf '%%s\\0' $c\"; end; echo ==\n"
            % fish_quoted(typed) for typed, _ in rows)
        out = self.shell([FISH, "--no-config", "-c"], code)
        got = out.split("==\n")[:-1]
        self.assertEqual(len(got), len(rows), out)
        for (typed, words), printed in zip(rows, got):
            with self.subTest(typed=typed):
                self.assertEqual(sorted(printed.split("\0")[:-1]), words)


class SuggestionTest(harness.KivTest):
    def test_unknown_command_words(self):
        cases = [
            (["modles"], "No help topic for 'modles'. Did you mean 'kiv models'?\n"),
            (["models", "lsit"], "No help topic for 'lsit'. Did you mean 'kiv models list'?\n"),
            # Nothing near: the message alone.
            (["q"], "No help topic for 'q'\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                r = self.kiv(*args)
                self.assertEqual((r.status, r.stderr, r.stdout), (3, err, ""))
                self.assertEqual(r.requests, [])


@needs_root
class ManpagesTest(harness.KivTest):
    def test_default_writes_the_compressed_page(self):
        r = self.kiv("@manpages")
        self.assertEqual((r.status, r.stdout), (0, "Wrote manpages to man\n"), r.stderr)
        self.assertEqual(os.listdir(os.path.join(self.tmp, "man", "man1")), ["kiv.1.gz"])
        with gzip.open(os.path.join(self.tmp, "man", "man1", "kiv.1.gz"), "rt") as f:
            page = f.read()
        self.assertTrue(page.startswith('.TH "kiv" "1"'), page[:80])
        env = page[page.index(".SH ENVIRONMENT"):]
        names = [line.split("\\fP")[0][3:] for line in env.splitlines() if line.startswith("\\fB")]
        self.assertEqual(names, sorted(names))
        self.assertIn("QUORVELID_API_KEY", names)

    def test_text_only(self):
        r = self.kiv("@manpages", "--output", "out", "--text", "--gzip=false")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(os.listdir(os.path.join(self.tmp, "out", "man1")), ["kiv.1"])

    def test_two_runs_write_the_same_page(self):
        pages = []
        for folder in ("a", "b"):
            self.assertEqual(self.kiv("@manpages", "-o", folder).status, 0)
            with open(os.path.join(self.tmp, folder, "man1", "kiv.1.gz"), "rb") as f:
                pages.append(f.read())
        self.assertEqual(pages[0], pages[1])

    @unittest.skipUnless(MANDOC, "mandoc is not installed")
    def test_mandoc_lint_finds_no_warning(self):
        self.assertEqual(self.kiv("@manpages", "-o", "m", "--text", "--gzip=false").status, 0)
        p = subprocess.run([MANDOC, "-Tlint", "-W", "warning", os.path.join(self.tmp, "m/man1/kiv.1")],
                           capture_output=True, timeout=60)
        self.assertEqual((p.returncode, p.stdout.decode(), p.stderr.decode()), (0, "", ""))

    @unittest.skipUnless(MAN, "man is not installed")
    def test_man_renders_without_warnings(self):
        self.assertEqual(self.kiv("@manpages", "-o", "m").status, 0)
        p = subprocess.run([MAN, "--warnings", "-l", os.path.join(self.tmp, "m/man1/kiv.1.gz")],
                           capture_output=True, timeout=60,
                           env=dict(self.env, MANPAGER="cat", MANWIDTH="100"))
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(p.stderr.decode(), "")
        text = p.stdout.decode()
        for heading in ("NAME", "SYNOPSIS", "GLOBAL OPTIONS", "COMMANDS", "ENVIRONMENT"):
            self.assertIn("\n" + heading + "\n", text)
        self.assertIn("--format-error=value", text)
        self.assertIn("A variable that sets a flag is shown beside that flag in --help.", text)


if __name__ == "__main__":
    unittest.main()
