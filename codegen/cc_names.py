"""How the description's keys become C++ names. Apart from emit_cc.py so that the emitters it
calls into (emit_accessors.py) name members the same way without importing it back."""

import re

CPP_KEYWORDS = {
    "auto", "bool", "break", "case", "catch", "char", "class", "const", "continue", "default",
    "delete", "do", "double", "else", "enum", "explicit", "export", "extern", "false", "float",
    "for", "friend", "goto", "if", "inline", "int", "long", "namespace", "new", "operator",
    "private", "protected", "public", "register", "return", "short", "signed", "sizeof",
    "static", "struct", "switch", "template", "this", "throw", "true", "try", "typedef",
    "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while", "meta",
}


def snake(key):
    name = re.sub(r"[^a-z0-9_]", "_", key.lower())
    return name + "_" if name in CPP_KEYWORDS else name
