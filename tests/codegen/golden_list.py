"""The lines of a reviewed list under tests/golden/: its entries, without the blank lines and the
"#" comments around them."""


def entries(path):
    with open(path, encoding="utf-8") as fh:
        for line in fh:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                yield line
