"""What the tests of the tree checkers under scripts/ share: loading a checker, which has no .py
ending, as a module; running its main on a folder; and writing a small tree to run it on."""

import contextlib
import importlib.machinery
import importlib.util
import io
import os
import sys
import tempfile
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load_checker(script):
    path = os.path.join(ROOT, "scripts", script)
    name = script.replace("-", "_")
    loader = importlib.machinery.SourceFileLoader(name, path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(name, loader))
    loader.exec_module(module)
    return module


def run_main(checker, script, folder, patches=()):
    """The exit status and output of `checker.main()` on `folder`, inside extra `patches`."""
    out = io.StringIO()
    with contextlib.ExitStack() as stack:
        for p in patches:
            stack.enter_context(p)
        stack.enter_context(mock.patch.object(sys, "argv", [script, folder]))
        stack.enter_context(contextlib.redirect_stdout(out))
        status = checker.main()
    return status, out.getvalue()


def write_tree(test, files):
    """A temporary folder holding `files` (relative path to text), removed after `test`."""
    root = tempfile.TemporaryDirectory()
    test.addCleanup(root.cleanup)
    for rel, text in files.items():
        path = os.path.join(root.name, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text)
    return root.name
