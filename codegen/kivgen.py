#!/usr/bin/env python3
"""Generates the C++ of the API description.

usage: kivgen.py --out <dir> <file.api>...
       kivgen.py --dump <file> <file.api>...
       kivgen.py --repeated-help <file.api>...

Writes <dir>/api/constants.h, <dir>/api/ops.{h,cc} and, per description file, <dir>/api/<stem>.h
and <dir>/api/<stem>.cc; the command tree to <dir>/cli/gen_commands.{h,cc}; the SDK's service
wrappers to <dir>/sdk/services/<area>.h (one per area of the description, which --sdk-areas
repeats as the build lists them), the clients above the areas to <dir>/sdk/clients.{h,cc}, the
methods' definitions to <dir>/sdk/services_<i>.cc (--sdk-sources of them, 8 by default); the size of every request union, for the tests, to
<dir>/tests/param_union_sizes.h. A file is rewritten only when its text changes, so an edit of one
description file rebuilds only what depends on it. Faults in the description are reported as
"<file>:<line>: <message>" with exit status 1.
The resources of declarative apply, with their member paths, go to <dir>/apply/api_schema_table.cc.

--dump writes what the description means as reviewable text (codegen/dump.py) to <file>, or to
standard output for "-"; tests/golden/api.txt holds the reviewed copy. --repeated-help lists the
help texts that stand on more than one line of the description, each place with the comment that
gives the reason.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import apidesc  # noqa: E402
import dump  # noqa: E402
import emit_apply  # noqa: E402
import emit_cc  # noqa: E402
import emit_cli  # noqa: E402
import emit_sdk  # noqa: E402


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as fh:
            if fh.read() == text:
                return
    except FileNotFoundError:
        pass
    # A bare file name lies in the current folder, which exists.
    if os.path.dirname(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as fh:
        fh.write(text)
    os.replace(tmp, path)


def generate(paths, out_dir, sdk_sources=8, sdk_areas=None):
    desc = apidesc.load(paths)
    emitter = emit_cc.Emitter(desc)
    api_dir = os.path.join(out_dir, "api")
    outputs = {"constants.h": emitter.constants_header(), "ops.h": emitter.ops_header(),
               "ops.cc": emitter.ops_source()}
    for stem, decls, _, _ in desc.files:
        outputs[stem + ".h"] = emitter.file_header(stem, decls)
        outputs[stem + ".cc"] = emitter.source(stem, decls)
    for name, text in outputs.items():
        write_if_changed(os.path.join(api_dir, name), text)
    write_if_changed(os.path.join(out_dir, "tests", "param_union_sizes.h"), emitter.union_sizes_header())
    write_if_changed(os.path.join(out_dir, "apply", "api_schema_table.cc"), emit_apply.source(desc))
    cli = emit_cli.CliEmitter(desc)
    write_if_changed(os.path.join(out_dir, "cli", "gen_commands.h"), cli.header())
    write_if_changed(os.path.join(out_dir, "cli", "gen_commands.cc"), cli.source())
    sdk = emit_sdk.SdkEmitter(desc)
    if sdk_areas is not None and sdk_areas != sdk.area_names():
        raise apidesc.DescriptionError(*next(iter(desc.areas.values()))[1],
                                       f"the build lists the areas {' '.join(sdk_areas)}; the description has "
                                       f"{' '.join(sdk.area_names())}")
    for area in sdk.area_names():
        write_if_changed(os.path.join(out_dir, "sdk", "services", f"{area}.h"), sdk.area_header(area))
    write_if_changed(os.path.join(out_dir, "sdk", "clients.h"), sdk.clients_header())
    write_if_changed(os.path.join(out_dir, "sdk", "clients.cc"), sdk.clients_source())
    for i, text in enumerate(sdk.sources(sdk_sources)):
        write_if_changed(os.path.join(out_dir, "sdk", f"services_{i}.cc"), text)
    return desc


def print_repeated_help(desc):
    for text, places in apidesc.repeated_help(desc):
        print(dump.q(text))
        for (path, line), flag, reason in places:
            print(f"  {os.path.relpath(path)}:{line}: --{flag}" + (f"  # {reason}" if reason else ""))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out")
    parser.add_argument("--dump")
    parser.add_argument("--repeated-help", action="store_true")
    parser.add_argument("--sdk-sources", type=int, default=8,
                        help="how many sources hold the service methods (the build lists them)")
    parser.add_argument("--sdk-areas", help="the SDK's header areas as the build lists them, comma-separated")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args(argv)
    if not args.out and not args.dump and not args.repeated_help:
        parser.error("give --out, --dump or --repeated-help")
    try:
        areas = args.sdk_areas.split(",") if args.sdk_areas else None
        desc = generate(args.files, args.out, args.sdk_sources, areas) if args.out else apidesc.load(args.files)
        if args.dump == "-":
            sys.stdout.write(dump.dump(desc))
        elif args.dump:
            write_if_changed(args.dump, dump.dump(desc))
        if args.repeated_help:
            print_repeated_help(desc)
    except apidesc.DescriptionError as e:
        print(e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
