"""Moves the bodies of generated member functions out of a struct: the header keeps the
declaration and the source gets the definition. Every file that includes a header of the API
would otherwise compile, and instantiate the templates of, bodies that it never calls."""

import re

# "  <return type> <name>(<parameters>)<qualifiers> {" on one line, the body indented below it,
# closed by "  }".
HEAD = re.compile(r"^  (static )?(.+?) (\w+)\((.*)\)( const)? \{$")


def split(owner, lines, member_types=()):
    """(declarations, definitions) of the struct body `lines` of struct `owner`. A return type
    that names one of `member_types` is qualified with the owner in the definition."""
    decls, defs = [], []
    i = 0
    while i < len(lines):
        m = HEAD.match(lines[i])
        if not m or "auto" in m.group(2):
            decls.append(lines[i])
            i += 1
            continue
        static, result, name, params, const = m.groups()
        end = lines.index("  }", i)
        decls.append(f"  {static or ''}{result} {name}({params}){const or ''};")
        qualified = f"{owner}::{result}" if result in member_types else result
        defs.append(f"{qualified} {owner}::{name}({re.sub(r' = [^,)]*', '', params)}){const or ''} {{")
        defs += [line[2:] for line in lines[i + 1:end]]
        defs += ["}", ""]
        i = end + 1
    return decls, defs
