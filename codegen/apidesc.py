"""Reads the API description (api/*.api) into a model the emitters walk.

The format is documented in api/README.md. Every fault is reported as
"<file>:<line>: <message>" through DescriptionError, so a mistake in the description points at
the line that holds it.
"""

import copy
import os
import re

SCALARS = {"string", "bool", "int", "uint", "float", "time", "date", "raw", "any"}
VERBS = {"GET", "POST", "PUT", "PATCH", "DELETE"}
RESULT_KINDS = {"none", "record", "page", "stream", "jsonl", "binary"}
PAGE_KINDS = {"Page", "PageCursor", "BidirectionalPageCursor", "ReportPageCursor"}
FIELD_FLAGS = {"required", "nullable", "optional", "secret", "verbatim"}
# The key column of an inline member, which has no key of its own.
INLINE_KEY = "-"
DESTINATIONS = {"body", "query", "header", "none"}
# The member type of an uploaded file; only the request records of multipart bodies have it.
UPLOAD_TYPE = "file"
SHAPES = {"single", "list", "stream", "download", "message-stream"}

# Pieces written in capitals, or with an inner capital, when a wire value or key becomes a name.
INITIALISMS = {
    "api": "API", "arn": "ARN", "aws": "AWS", "ca": "CA", "cmek": "CMEK", "gcp": "GCP",
    "json": "JSON", "jti": "JTI", "jwks": "JWKS", "jwt": "JWT", "kms": "KMS", "mcp": "MCP",
    "oidc": "OIDC", "pdf": "PDF", "pem": "PEM", "rbac": "RBAC", "uri": "URI", "url": "URL",
    "id": "ID", "ids": "IDs", "ttl": "TTL", "http": "HTTP", "oauth": "OAuth", "github": "GitHub",
}


class DescriptionError(Exception):
    def __init__(self, path, line, message):
        super().__init__(f"{path}:{line}: {message}")


def camel(value, initialisms=INITIALISMS):
    """The upper-camel name of a wire value or key: "mcp_oauth" -> "MCPOAuth"."""
    pieces = [p for p in re.split(r"[_./]", value) if p]
    out = []
    for p in pieces:
        if p in initialisms:
            out.append(initialisms[p])
        else:
            out.append(p[0].upper() + p[1:])
    return "".join(out)


class Type:
    """A member's type: a scalar, a list or map of a type, or a named declaration."""

    def __init__(self, kind, element=None, name=None):
        self.kind = kind          # a scalar, "list", "map" or "named"
        self.element = element    # Type of lists and maps
        self.name = name          # of named types

    def __repr__(self):
        if self.kind in ("list", "map"):
            return f"{self.kind}<{self.element}>"
        if self.kind == "const":
            return "=" + self.name
        return self.name if self.kind == "named" else self.kind


def parse_type(text, where):
    m = re.fullmatch(r"(list|map)<(.+)>", text)
    if m:
        return Type(m.group(1), element=parse_type(m.group(2), where))
    if text in SCALARS or text == UPLOAD_TYPE:
        return Type(text)
    if re.fullmatch(r"=[a-z0-9_./]+", text):
        return Type("const", name=text[1:])
    if re.fullmatch(r"[A-Z][A-Za-z0-9_]*", text):
        return Type("named", name=text)
    raise DescriptionError(*where, f"bad type {text!r}")


class Field:
    def __init__(self, key, type_, where):
        self.key = key
        self.type = type_
        self.where = where
        self.required = self.nullable = self.optional = self.secret = False
        self.verbatim = False  # raw or any on purpose, though its twin's member is typed
        # A reply member without a key of its own (written "-"): it reads the record's whole
        # value strictly, beside the keyed members and any other inline member.
        self.inline = key == INLINE_KEY
        self.reader = ""  # an inline member: the name of the accessor that gives its value alone
        self.format = None
        self.legal = []
        self.name = camel(key)
        self.dest = "body"
        self.variant_value = None  # a request union member: the discriminator value naming it
        self.skip_get = []  # a request union member: keys whose Get accessor passes it over
        # An optional request member that a union's Get accessor gives whenever the member record
        # is set, as it gives a plain member: its value, empty or not, and not only while valid.
        self.get_empty = False
        self.dest_name = key


def kind_of(accessor):
    """The name of a union's kind for the variant of this accessor: AsFile -> kFile. kNone means
    no variant, so the accessor AsNone has the kind kNoneValue."""
    kind = "k" + (accessor[2:] if accessor.startswith("As") else accessor)
    return "kNoneValue" if kind == "kNone" else kind


class Variant:
    def __init__(self, value, record, accessor, where, deprecated=""):
        self.value = value
        self.record = record
        self.accessor = accessor or "As" + camel(value)
        self.where = where
        # An older name of the accessor that callers may still use: it stays, marked deprecated,
        # with a kind of that name equal to the accessor's own.
        self.deprecated = deprecated


class ConvertRow:
    """One row of a reply union's conversion: when the reply's member `when` is valid (or always,
    when empty), ToParam() gives the member of the request union whose type is `target`, or the
    value as received ("received"), or no member ("nothing")."""

    def __init__(self, target, when, keep_type, where):
        self.target = target  # a Type, or the words received and nothing
        self.when = when  # the key or inline member name of the reply union tested; "" always holds
        self.keep_type = keep_type  # the record's constants are copied from the reply, not its own
        self.where = where


CONVERT_SPECIAL = ("received", "nothing")


class Decl:
    """A record, union, request record, request union, enum or constant."""

    def __init__(self, form, name, where):
        self.form = form  # record, union, params, paramunion, enum, constant
        self.name = name
        self.where = where
        self.fields = []
        self.variants = []
        self.discriminator = ""
        self.redacted = False
        self.wire = None  # constants
        self.multipart = False  # request records sent as a multipart form
        # A bare JSON string in the place of a list of this request type reads as one element:
        # for a record, the string goes into this member's key; for a union, this member is set
        # to its own record promoted from the string.
        self.promote = ""
        # A request record whose body is one member's encoding alone (that member's key names no
        # JSON member): the body record that a call wraps beside its headers.
        self.body = ""
        # A reply record whose request twin sends it back as received: ToParam() gives this
        # request record with the record's raw JSON as its override.
        self.param = ""
        # A reply record or union whose request form is built from what arrived: ToParam() gives
        # this request type read from the received JSON by its own reader, key by key (keys it
        # does not declare are dropped; a union that no member fits goes back as received), or,
        # for a union with conversion rows or whose variants all convert, the member they choose.
        self.convert = ""
        # A reply union's conversion rows (ConvertRow), tested in order: the first that holds
        # chooses the member of the request form. Without rows the request form is read key by key.
        self.rows = []
        # A request record that, read from a reply for the next request, goes back exactly as
        # the reply held it (its keys and their order), not rebuilt from its declared members.
        self.received = False
        # A request union built from another request union of the same members: From() copies
        # the typed members and the metadata, so nothing goes through JSON text on the way.
        self.from_union = ""
        # A request union whose Get accessors of a list give a list: the answering member's own,
        # or an empty one when no set member has the key or the one that has it holds no list.
        self.empty_lists = False
        self.values = []  # enums
        self.alias_type = None  # aliases: the list or map type the name stands for
        # A twin is declared as a copy of another type: the source's name, and the prefix whose
        # twins its references switch to. Its form and rows are filled in once every file is read.
        self.twin_of = ""
        self.twin_prefix = ""


class TwinList:
    """The open "twin <Prefix>" line: its indented lines name further types to copy."""

    def __init__(self, prefix, decls, where):
        self.prefix = prefix
        self.decls = decls  # the declarations of the file the line stands in
        self.where = where
        self.names = 0


class Operation:
    def __init__(self, name, verb, path, where):
        self.name = name
        self.verb = verb
        self.path = path
        self.where = where
        self.path_params = re.findall(r"\{([a-z0-9_]+)\}", path)
        self.beta = False
        self.default_beta = ""
        self.bedrock = False  # Bedrock route: qualifier bedrock=true besides beta=true
        self.span = ""
        self.route = "/" + path
        self.attrs = []
        self.query = []
        self.created = ""
        self.created_from = ""  # the reply key that holds the created identifier; "" is "id"
        self.conservative = False
        self.result = "record"
        self.result_type = ""
        self.page = ""
        self.accept = ""
        self.content = []  # query keys whose values are user content (span capture rules)
        # Span attributes read from the params record's body when the span starts: per line the
        # attribute key and the dotted body paths tried in turn for a non-empty text.
        self.request_attrs = []
        self.params = ""  # the request record whose members travel in query, headers and body


class Command:
    def __init__(self, group, verb, flags, where):
        self.group = group
        self.verb = verb
        self.flags = flags
        self.where = where
        self.op = ""
        self.usage = ""
        self.usage_label = None
        # The help lines of the command: flag name -> (what, value, where), what being "text" (its
        # own text), "label" (a named text of the flag) or "none" (no text). Once the description is
        # read, `help` holds the text each flag shows, however it came to it (see resolve_help).
        self.help_lines = {}
        self.help = {}
        self.shape = ""  # follows from the operation's result; see command_shape
        self.shape_line = None  # the shape a `shape` line gives, checked against it
        self.stream_op = ""  # message-stream shape: the operation that --stream selects
        self.inner = []  # inner flags: {"name", "outer", "kind", "key"}, in declared order


class ServiceTree:
    """The nested services of one SDK service (the beta root, a resource with sub-resources)."""

    def __init__(self, name, where, client=False):
        self.name = name
        self.where = where
        self.client = client  # a client root: options, generic verbs and the areas below
        self.members = []  # (member name, service type, where), in declared order


class Resource:
    """A resource that declaration files describe: its key, its kind, the service whose New
    operation creates it, and which of its members refer to other resources."""

    def __init__(self, key, type_, service, where):
        self.key = key
        self.type = type_
        self.service = service
        self.where = where
        # Its calls are written by hand (skills): no Get, New, Update and Archive row of its own.
        self.handwritten = False
        self.refs = []  # Reference, in declared order
        self.bedrock = False  # the service's operations take the Bedrock route (resolve_resources)
        self.fields = []  # ResourceField, by path (resolve_resources)


class Reference:
    """A member of a resource that names another: by bare id, or as an object whose `type` is
    `type` and whose member `id_field` holds the id."""

    def __init__(self, path, resource, type_, id_field, where):
        self.path = path
        self.resource = resource
        self.type = type_
        self.id_field = id_field
        self.where = where


class ResourceField:
    """One member path of a resource, as its create body and its reply carry it."""

    def __init__(self, path):
        self.path = path
        self.in_create = False
        self.in_response = False
        self.list = False
        self.refs = []


class HelpText:
    """A help text declared at the top level: the default of a flag name, or a named alternative."""

    def __init__(self, flag, label, text, where):
        self.flag = flag
        self.label = label
        self.text = text
        self.where = where
        self.used = False


class Description:
    def __init__(self):
        self.service_trees = {}
        # Services whose calls are written by hand: name -> (C++ class, header).
        self.implementations = {}
        # The SDK's header areas: name -> ([services, each with everything below it], where).
        self.areas = {}
        self.area_of = {}  # service -> its area (check_areas)
        self.files = []  # (stem, [decls], [operations], [commands])
        # Files whose headers a file's header also includes: stem -> ([stems], where), so that a
        # type moved out of a file is still declared where its callers found it.
        self.includes = {}
        self.tree = []  # resource group names in the root's order
        self.tree_where = None
        # Commands written by hand, each the last child of its group in declaration order:
        # (group, verb, C++ object, where).
        self.handwritten = []
        self.decls = {}
        self.constants = {}
        self.constants_by_wire = {}
        self.twin_lists = []
        # The top-level help texts: (flag name, label) -> HelpText; the label of a flag's default
        # text is "".
        self.help_texts = {}
        # The named usage texts that several commands share: label -> (text, where).
        self.usage_texts = {}
        self.resources = []  # Resource, in declaration order

    def decl(self, name):
        return self.decls.get(name)


def _tokens(text, where):
    """Splits a line into words; double-quoted texts are one word, quotes removed."""
    out = []
    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"|(\S+)', text):
        if m.group(1) is not None:
            out.append(("q", _unescape(m.group(1))))
        else:
            out.append(("w", m.group(2)))
    return out


ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\"}


def _unescape(text):
    """The text of a quoted word: backslash escapes (\\n, \\t, \\", \\\\, \\uXXXX) replaced; any other
    character, UTF-8 included, stays as written."""
    def one(m):
        code = m.group(1)
        if code.startswith("u") and len(code) == 5:
            return chr(int(code[1:], 16))
        return ESCAPES.get(code, "\\" + code)
    return re.sub(r"\\(u[0-9a-fA-F]{4}|.)", one, text)


ONEOF_FAULT = "oneof= takes a comma-separated list and a string member"


def _field(words, where, in_params):
    if len(words) < 2:
        raise DescriptionError(*where, "a member needs a key and a type")
    key, type_text = words[0], words[1]
    if not re.fullmatch(r"[A-Za-z0-9_\-.\[\]]+", key):
        raise DescriptionError(*where, f"bad key {key!r}")
    f = Field(key, parse_type(type_text, where), where)
    if f.inline:
        return _inline_field(f, words[2:], where, in_params)
    for w in words[2:]:
        if w in FIELD_FLAGS:
            setattr(f, w, True)
        elif w.startswith("format="):
            f.format = w.split("=", 1)[1]
            if f.format not in ("date", "date-time"):
                raise DescriptionError(*where, f"bad format {f.format!r}")
        elif w.startswith("name="):
            f.name = w.split("=", 1)[1]
        elif w.startswith("oneof="):
            f.legal = [v for v in w.split("=", 1)[1].split(",") if v]
            # A named type is held to be an enum once every declaration is read (check).
            if f.type.kind not in ("string", "named") or not f.legal:
                raise DescriptionError(*where, ONEOF_FAULT)
        elif w.startswith("in=") and in_params:
            f.dest = w.split("=", 1)[1]
            if f.dest not in DESTINATIONS:
                raise DescriptionError(*where, f"bad destination {f.dest!r}")
        elif w.startswith("header=") and in_params:
            f.dest = "header"
            f.dest_name = w.split("=", 1)[1]
        elif w == "get-empty" and in_params:
            f.get_empty = True
        else:
            raise DescriptionError(*where, f"unknown member option {w!r}")
    if f.optional and not in_params:
        raise DescriptionError(*where, "only request records have optional members")
    if f.get_empty and not f.optional:
        # A plain member is given whenever its record is set already.
        raise DescriptionError(*where, "get-empty belongs to an optional member")
    if f.format == "date" and in_params:
        # Request date-times are written in RFC 3339; a date-only encoder is not built yet.
        raise DescriptionError(*where, "format=date is not supported on request members")
    return f


def _inline_field(f, words, where, in_params):
    if in_params:
        raise DescriptionError(*where, "only reply records and unions have inline members")
    names = [w for w in words if w.startswith("name=") and len(w) > 5]
    readers = [w for w in words if w.startswith("as=") and len(w) > 3]
    if len(names) != 1 or len(readers) > 1 or len(words) != len(names) + len(readers):
        raise DescriptionError(*where, "an inline member is: - <type> name=<Member> [as=<Accessor>]")
    f.name = names[0][5:]
    f.reader = readers[0][3:] if readers else ""
    return f


def _header_options(decl, words, where, allowed):
    for w in words:
        if w == "redacted" and "redacted" in allowed:
            decl.redacted = True
        elif w == "multipart" and "multipart" in allowed:
            decl.multipart = True
        elif w.startswith("discriminator=") and "discriminator" in allowed:
            decl.discriminator = w.split("=", 1)[1]
        elif w == "received" and "received" in allowed:
            decl.received = True
        elif w.startswith("promote=") and "promote" in allowed:
            decl.promote = w.split("=", 1)[1]
        elif w.startswith("body=") and "body" in allowed and len(w) > 5:
            decl.body = w.split("=", 1)[1]
        elif w.startswith("param=") and "param" in allowed and len(w) > 6:
            decl.param = w.split("=", 1)[1]
        elif w.startswith("convert=") and "convert" in allowed and len(w) > 8:
            decl.convert = w.split("=", 1)[1]
        elif w.startswith("from=") and "from" in allowed and len(w) > 5:
            decl.from_union = w.split("=", 1)[1]
        elif w == "empty-lists" and "empty-lists" in allowed:
            decl.empty_lists = True
        else:
            raise DescriptionError(*where, f"unknown option {w!r}")


# Names of generated files that a description file's own outputs must not overwrite.
RESERVED_STEMS = {"constants", "ops"}


def parse_file(path, desc):
    stem = os.path.splitext(os.path.basename(path))[0]
    if stem in RESERVED_STEMS:
        raise DescriptionError(path, 1, f"the file name {stem}.api is taken by the generated api/{stem}.h; rename it")
    decls, ops, commands = [], [], []
    current = None
    with open(path, encoding="utf-8") as fh:
        lines = fh.read().split("\n")
    for number, line in enumerate(lines, 1):
        where = (path, number)
        text = line.split(" #", 1)[0].rstrip() if not line.lstrip().startswith("#") else ""
        if not text.strip():
            continue
        indented = text[0] in " \t"
        if not indented:
            current = _start(text, where, desc, decls, ops, commands)
            continue
        if current is None:
            raise DescriptionError(*where, "indented line outside a declaration")
        _body_line(current, text.strip(), where, desc)
    desc.files.append((stem, decls, ops, commands))


def _add_decl(desc, decls, decl):
    if decl.name in desc.decls:
        first = desc.decls[decl.name].where
        raise DescriptionError(*decl.where, f"{decl.name} already declared at {first[0]}:{first[1]}")
    desc.decls[decl.name] = decl
    decls.append(decl)
    return decl


def _start(text, where, desc, decls, ops, commands):
    head, _, inline = text.partition(":") if text.startswith(("record ", "union ", "params ")) else (text, "", "")
    words = head.split()
    keyword = words[0]
    if keyword in ("record", "union", "params", "paramunion"):
        if len(words) < 2:
            raise DescriptionError(*where, f"{keyword} needs a name")
        decl = _add_decl(desc, decls, Decl(keyword, words[1], where))
        allowed = {"redacted", "discriminator"} if keyword in ("union", "paramunion") else {"redacted"}
        if keyword in ("record", "union"):
            allowed.add("param")
            allowed.add("convert")
        if keyword == "params":
            allowed.update({"multipart", "body", "received"})
        if keyword in ("params", "paramunion"):
            allowed.add("promote")
        if keyword == "paramunion":
            allowed.update({"from", "empty-lists"})
        _header_options(decl, words[2:], where, allowed)
        for part in (p.strip() for p in inline.split(";")):
            if part:
                decl.fields.append(_field(part.split(), where, keyword == "params"))
        return decl
    if keyword == "constant":
        if len(words) not in (2, 3):
            raise DescriptionError(*where, "constant needs a wire value and an optional name")
        wire = words[1]
        name = words[2] if len(words) == 3 else camel(wire)
        if wire in desc.constants_by_wire:
            first = desc.constants_by_wire[wire].where
            raise DescriptionError(*where, f"wire value {wire!r} already has a constant at {first[0]}:{first[1]}")
        if name in desc.constants:
            raise DescriptionError(*where, f"constant {name} already declared")
        decl = Decl("constant", name, where)
        decl.wire = wire
        decls.append(decl)
        desc.constants[name] = decl
        desc.constants_by_wire[wire] = decl
        return None
    if keyword == "enum":
        if len(words) < 2:
            raise DescriptionError(*where, "enum needs a name")
        decl = _add_decl(desc, decls, Decl("enum", words[1], where))
        decl.values = words[2:]
        return None
    if keyword == "alias":
        if len(words) != 3:
            raise DescriptionError(*where, "alias needs a name and a list or map type: alias <Name> list<T>")
        decl = _add_decl(desc, decls, Decl("alias", words[1], where))
        decl.alias_type = parse_type(words[2], where)
        if decl.alias_type.kind not in ("list", "map"):
            raise DescriptionError(*where, "an alias names a list or map type")
        return None
    if keyword == "twin":
        if len(words) < 2 or not re.fullmatch(r"[A-Z][A-Za-z0-9]*(\+[A-Z][A-Za-z0-9]*)?", words[1]):
            raise DescriptionError(*where, "twin needs a prefix: twin <Prefix> <Type>... or twin <Head>+<Infix> <Rest>...")
        twins = TwinList(words[1], decls, where)
        desc.twin_lists.append(twins)
        _twin_names(desc, twins, words[2:], where)
        return twins
    if keyword == "operation":
        if len(words) != 4:
            raise DescriptionError(*where, "operation needs Service.Method VERB path")
        name, verb, path = words[1], words[2], words[3]
        if not re.fullmatch(r"[A-Z][A-Za-z0-9]*\.[A-Z][A-Za-z0-9]*", name):
            raise DescriptionError(*where, f"bad operation name {name!r}")
        if verb not in VERBS:
            raise DescriptionError(*where, f"bad verb {verb!r}")
        if path.startswith("/"):
            path = path[1:]
        op = Operation(name, verb, path, where)
        if any(o.name == name for _, _, fops, _ in desc.files for o in fops) or any(o.name == name for o in ops):
            raise DescriptionError(*where, f"operation {name} already declared")
        ops.append(op)
        return op
    if keyword == "tree":
        if len(words) != 1:
            raise DescriptionError(*where, "tree takes no arguments; list the groups below it")
        if desc.tree_where is not None:
            raise DescriptionError(*where, f"tree already declared at {desc.tree_where[0]}:{desc.tree_where[1]}")
        desc.tree_where = where
        return desc.tree
    if keyword in ("service", "client"):
        return _start_service(words, where, desc)
    if keyword == "implementation":
        _implementation(words, where, desc)
        return None
    if keyword == "area":
        if len(words) < 3 or not re.fullmatch(r"[a-z][a-z_]*", words[1]):
            raise DescriptionError(*where, "area needs: area <header name> <Service>...")
        if words[1] in desc.areas:
            raise DescriptionError(*where, f"area {words[1]} already declared")
        desc.areas[words[1]] = (words[2:], where)
        return None
    if keyword == "include":
        stem = os.path.splitext(os.path.basename(where[0]))[0]
        if len(words) < 2:
            raise DescriptionError(*where, "include needs: include <file>...")
        if stem in desc.includes:
            first = desc.includes[stem][1]
            raise DescriptionError(*where, f"include already declared at {first[0]}:{first[1]}")
        desc.includes[stem] = (words[1:], where)
        return None
    if keyword == "handwritten":
        if len(words) != 4 or not re.fullmatch(r"(?:[a-z_]+::)+k[A-Z][A-Za-z0-9]*", words[3]):
            raise DescriptionError(*where, "handwritten needs: handwritten <group> <verb> <namespace>::k<Name>")
        desc.handwritten.append((words[1], words[2], words[3], where))
        return None
    if keyword == "help":
        _help_text(text, where, desc)
        return None
    if keyword == "usage":
        _usage_text(text, where, desc)
        return None
    if keyword == "resource":
        return _start_resource(words, where, desc)
    if keyword == "command":
        m = re.fullmatch(r"command\s+(\S+)\s+(\S+?):\s*(.*)", text)
        if not m:
            raise DescriptionError(*where, "command needs: command <group> <verb>: <flags>")
        cmd = Command(m.group(1), m.group(2), parse_flags(m.group(3), where), where)
        commands.append(cmd)
        return cmd
    raise DescriptionError(*where, f"unknown declaration {keyword!r}")


# The labels a command's help line gives to say that the flag shows no text, or the default
# text of its name (where its twin, or a shared flag's built-in text, would give another).
NO_HELP = "none"
DEFAULT_HELP = "default"


def _help_text(text, where, desc):
    """'help --<flag> ["<label>"] "<text>"': the default text of a flag name, or one of its named
    texts, for every command of the description."""
    toks = _tokens(text, where)
    if not (len(toks) in (3, 4) and toks[1][0] == "w" and toks[1][1].startswith("--") and toks[-1][0] == "q"
            and (len(toks) == 3 or toks[2][0] == "w")):
        raise DescriptionError(*where, 'a help text is: help --<flag> [<label>] "<text>"')
    flag, label = toks[1][1][2:], toks[2][1] if len(toks) == 4 else ""
    if label in (NO_HELP, DEFAULT_HELP) or not re.fullmatch(r"[a-z0-9-]*", label):
        raise DescriptionError(*where, f"bad help label {label!r}")
    if (flag, label) in desc.help_texts:
        first = desc.help_texts[(flag, label)].where
        named = f"help text {label} of --{flag}" if label else f"default help of --{flag}"
        raise DescriptionError(*where, f"{named} already declared at {first[0]}:{first[1]}")
    desc.help_texts[(flag, label)] = HelpText(flag, label, toks[-1][1], where)


def _usage_text(text, where, desc):
    """'usage <label> "<text>"': a command usage that several commands pick by its label."""
    toks = _tokens(text, where)
    if len(toks) != 3 or toks[1][0] != "w" or toks[2][0] != "q" or not re.fullmatch(r"[a-z0-9-]+", toks[1][1]):
        raise DescriptionError(*where, 'a shared usage is: usage <label> "<text>"')
    label = toks[1][1]
    if label in desc.usage_texts:
        first = desc.usage_texts[label][1]
        raise DescriptionError(*where, f"usage {label} already declared at {first[0]}:{first[1]}")
    desc.usage_texts[label] = (toks[2][1], where)


def resolve_usage(desc):
    """Replaces each command's usage label by its shared text; an unknown label and a shared text
    that no command picks are faults."""
    used = set()
    for c in (c for _, _, _, cmds in desc.files for c in cmds):
        if c.usage_label is None:
            continue
        if c.usage_label not in desc.usage_texts:
            raise DescriptionError(*c.where, f"unknown usage {c.usage_label}")
        c.usage = desc.usage_texts[c.usage_label][0]
        used.add(c.usage_label)
    for label, (_, where) in desc.usage_texts.items():
        if label not in used:
            raise DescriptionError(*where, f"usage {label} is picked by no command")


def _start_service(words, where, desc):
    if len(words) != 2 or not re.fullmatch(r"[A-Z][A-Za-z0-9]*", words[1]):
        raise DescriptionError(*where, f"{words[0]} needs a name: {words[0]} <Name>")
    if words[1] in desc.service_trees:
        first = desc.service_trees[words[1]].where
        raise DescriptionError(*where, f"service {words[1]} already declared at {first[0]}:{first[1]}")
    tree = ServiceTree(words[1], where, client=words[0] == "client")
    desc.service_trees[tree.name] = tree
    return tree


def _implementation(words, where, desc):
    if len(words) != 4 or not re.fullmatch(r"[A-Z][A-Za-z0-9]*", words[1]):
        raise DescriptionError(*where, "implementation needs: implementation <Service> <C++ class> <header>")
    if words[1] in desc.implementations:
        raise DescriptionError(*where, f"service {words[1]} already has an implementation")
    desc.implementations[words[1]] = (words[2], words[3], where)


def _service_line(tree, words, where):
    if len(words) != 2 or not re.fullmatch(r"[A-Z][A-Za-z0-9]*", words[0]):
        raise DescriptionError(*where, "a service member is: <Member> <Service>")
    if any(m[0] == words[0] for m in tree.members):
        raise DescriptionError(*where, f"member {words[0]} listed twice in {tree.name}")
    tree.members.append((words[0], words[1], where))


def twin_parts(prefix):
    """The head and the inserted text of a twin line's prefix: "Beta" is ("", "Beta"), and
    "BetaManagedAgents+Bedrock" is ("BetaManagedAgents", "Bedrock"), which makes the twin of
    BetaManagedAgentsX the type BetaManagedAgentsBedrockX."""
    head, plus, infix = prefix.partition("+")
    return (head, infix) if plus else ("", prefix)


def twin_name(prefix, name):
    """The name that the twin family of `prefix` gives `name`, or None when `name` is outside it."""
    head, infix = twin_parts(prefix)
    return head + infix + name[len(head):] if name.startswith(head) else None


def _twin_names(desc, twins, names, where):
    for name in names:
        if not re.fullmatch(r"[A-Z][A-Za-z0-9_]*", name):
            raise DescriptionError(*where, f"bad type name {name!r}")
        head, infix = twin_parts(twins.prefix)
        decl = _add_decl(desc, twins.decls, Decl("twin", head + infix + name, where))
        decl.twin_of = head + name
        decl.twin_prefix = twins.prefix
        twins.names += 1


def _convert_row(words, where):
    """'becomes <type>|received|nothing [if=<member>] [keep-type]'."""
    usage = "a conversion row is: becomes <request type>|received|nothing [if=<member>] [keep-type]"
    if len(words) < 2:
        raise DescriptionError(*where, usage)
    when, keep_type = "", False
    for w in words[2:]:
        if w.startswith("if=") and len(w) > 3 and not when:
            when = w[3:]
        elif w == "keep-type" and not keep_type:
            keep_type = True
        else:
            raise DescriptionError(*where, usage)
    target = words[1] if words[1] in CONVERT_SPECIAL else parse_type(words[1], where)
    return ConvertRow(target, when, keep_type, where)


def _body_line(current, text, where, desc):
    words = text.split()
    if isinstance(current, TwinList):
        _twin_names(desc, current, words, where)
        return
    if isinstance(current, ServiceTree):
        _service_line(current, words, where)
        return
    if isinstance(current, Resource):
        _reference_line(current, words, where)
        return
    if isinstance(current, Decl):
        if words[0] == "becomes" and current.form == "union":
            current.rows.append(_convert_row(words, where))
            return
        if words[0] == "variant":
            if current.form != "union":
                raise DescriptionError(*where, "variants belong to reply unions")
            toks = _tokens(text, where)
            # The accessor's old name, last: the accessor itself must then be written.
            names = [t[1] for t in toks[3:]]
            deprecated = ""
            if len(toks) == 5 and toks[4][1].startswith("deprecated="):
                deprecated = toks.pop()[1][len("deprecated="):]
                names[-1] = deprecated
            if (len(toks) not in (3, 4) or toks[1][0] != "q" or
                    not all(re.fullmatch(r"[A-Z][A-Za-z0-9_]*", n) for n in names)):
                raise DescriptionError(*where, 'variant needs: variant "<value>" <Record> [<Accessor> '
                                       '[deprecated=<Old>]]')
            current.variants.append(Variant(toks[1][1], toks[2][1], toks[3][1] if len(toks) == 4 else None, where,
                                            deprecated))
            return
        if current.form == "paramunion":
            value, skip_get = None, []
            for w in words[2:]:
                if w.startswith("value=") and len(w) > 6 and value is None:
                    value = w[6:]
                elif w.startswith("skip-get=") and len(w) > 9 and not skip_get:
                    skip_get = w[9:].split(",")
                else:
                    words = []  # a fault: reported below
                    break
            if len(words) < 2 or not words[0].startswith("Of"):
                raise DescriptionError(*where,
                                       "a request union member is: Of<Name> <type> [value=<wire>] [skip-get=<key>,...]")
            f = Field(words[0], parse_type(words[1], where), where)
            f.name = words[0]
            f.variant_value = value
            # Keys whose Get accessor passes this member over although its record carries them.
            f.skip_get = skip_get
            current.fields.append(f)
            return
        current.fields.append(_field(words, where, current.form == "params"))
        return
    if isinstance(current, Operation):
        _operation_line(current, words, where)
        return
    if isinstance(current, list):
        if len(words) != 1 or not re.fullmatch(r"[a-z0-9-]+(:[a-z0-9-]+)*", words[0]):
            raise DescriptionError(*where, f"bad group name {text!r}")
        if words[0] in current:
            raise DescriptionError(*where, f"group {words[0]} listed twice")
        current.append(words[0])
        return
    _command_line(current, text, where)


def _operation_line(op, words, where):
    key, args = words[0], words[1:]
    if key == "beta":
        op.beta = True
        if len(args) > 1:
            raise DescriptionError(*where, "beta takes at most one default tag")
        op.default_beta = args[0] if args else ""
    elif key == "bedrock":
        if args:
            raise DescriptionError(*where, "bedrock takes no arguments")
        op.bedrock = True
    elif key == "span":
        if not args:
            raise DescriptionError(*where, "span needs a name")
        op.span = args[0]
        for a in args[1:]:
            if not a.startswith("route="):
                raise DescriptionError(*where, f"unknown span option {a!r}")
            op.route = a.split("=", 1)[1]
    elif key == "attrs":
        op.attrs = args
    elif key == "query":
        op.query = args
    elif key == "created":
        if len(args) not in (1, 2) or (len(args) == 2 and not args[1].startswith("from=")):
            raise DescriptionError(*where, "created needs one attribute key and may name from=<reply key>")
        op.created = args[0]
        if len(args) == 2:
            op.created_from = args[1].split("=", 1)[1]
            if not op.created_from or op.created_from == "id":
                raise DescriptionError(*where, "from= names a reply key other than id")
    elif key == "retries":
        if args != ["conservative"]:
            raise DescriptionError(*where, "retries takes only: conservative")
        op.conservative = True
    elif key == "result":
        if not args or args[0] not in RESULT_KINDS:
            raise DescriptionError(*where, f"result kind must be one of {sorted(RESULT_KINDS)}")
        op.result = args[0]
        for a in args[1:]:
            if a.startswith("page="):
                op.page = a.split("=", 1)[1]
                if op.page not in PAGE_KINDS:
                    raise DescriptionError(*where, f"bad page kind {op.page!r}")
            else:
                op.result_type = a
        if op.result == "page" and not op.page:
            raise DescriptionError(*where, "a page result needs page=<kind>")
    elif key == "accept":
        op.accept = " ".join(args)
    elif key == "content":
        _content_line(op, args, where)
    elif key == "params":
        if len(args) != 1:
            raise DescriptionError(*where, "params needs one request record")
        op.params = args[0]
    elif key == "request-attr":
        if len(args) < 2:
            raise DescriptionError(*where, "request-attr needs an attribute key and at least one body path")
        op.request_attrs.append((args[0], args[1:]))
    else:
        raise DescriptionError(*where, f"unknown operation property {key!r}")


def _content_line(op, args, where):
    """The query keys that tracing treats as user content."""
    if not args:
        raise DescriptionError(*where, "content needs at least one query key")
    op.content = args


FLAG_KINDS = {"text", "opt-text", "int", "bool", "json", "obj", "text-list", "obj-list", "opt-int",
              "opt-bool", "json-list"}
SHARED_FLAGS = {"B", "U", "W", "M", "O"}


def parse_flags(text, where):
    """The compact flag notation: '--name p' or '--name q|b|h kind [key] [r] [=x] ...', comma
    separated, then an optional bracket of shared flags such as [B W M]."""
    flags = []
    shared = []
    m = re.search(r"\[([A-Z ]*)\]\s*$", text)
    if m:
        shared = m.group(1).split()
        for s in shared:
            if s not in SHARED_FLAGS:
                raise DescriptionError(*where, f"unknown shared flag {s!r}")
        text = text[: m.start()].strip()
    if text in ("", "no flags"):
        return {"flags": flags, "shared": shared}
    for part in _split_flags(text):
        toks = _tokens(part, where)
        words = [t[1] for t in toks]
        if len(words) < 2 or not words[0].startswith("--"):
            raise DescriptionError(*where, f"bad flag {part!r}")
        flag = {"name": words[0][2:], "dest": words[1], "kind": "text", "key": None,
                "required": False, "default": None, "const": False, "file": False,
                "data_id": False, "one_of": []}
        if flag["dest"] not in ("p", "q", "b", "h"):
            raise DescriptionError(*where, f"bad destination {flag['dest']!r} of --{flag['name']}")
        rest = words[2:]
        if flag["dest"] == "p":
            flag["required"] = True
        elif rest:
            flag["kind"] = rest.pop(0)
            if flag["kind"] not in FLAG_KINDS:
                raise DescriptionError(*where, f"bad kind {flag['kind']!r} of --{flag['name']}")
        i = 0
        while i < len(rest):
            w = rest[i]
            if w == "r":
                flag["required"] = True
            elif w.startswith("="):
                flag["default"] = (w[1:] if len(w) > 1 else (rest[i + 1] if i + 1 < len(rest) else "")).strip('"')
                if len(w) == 1:
                    i += 1
            elif w == "const":
                flag["const"] = True
            elif w == "file":
                flag["file"] = True
            elif w == "data:id":
                flag["data_id"] = True
            elif w.startswith("data:"):
                # A further key of piped data that carries this flag's value.
                flag["data_alias"] = w[len("data:"):]
            elif w in FLAG_WORDS:
                _flag_word(flag, w, where)
            elif w == "one" and i + 1 < len(rest) and rest[i + 1] == "of":
                flag["one_of"] = [x.rstrip(",") for x in rest[i + 2:] if x.rstrip(",")]
                break
            else:
                flag["key"] = w
            i += 1
        flags.append(flag)
    return {"flags": flags, "shared": shared}


# Further words of a flag in the compact notation: "nullable" (a list flag whose value may be
# null or [] to clear the list), "root" (a body flag whose value is the whole body) and
# "cli-only" (a flag that the command line alone sends: the operation's request record has no
# member for it).
FLAG_WORDS = {"nullable", "root", "cli-only"}


def _flag_word(flag, word, where):
    if word == "nullable" and flag["kind"] not in ("text-list", "obj-list", "json-list"):
        raise DescriptionError(*where, f"--{flag['name']}: only a list flag can be nullable")
    if word == "root" and flag["dest"] != "b":
        raise DescriptionError(*where, f"--{flag['name']}: only a body flag can be the body root")
    if word == "cli-only" and flag["dest"] == "p":
        raise DescriptionError(*where, f"--{flag['name']}: a path flag is always a member of its request")
    flag[word] = True


def _split_flags(text):
    """Splits at the commas that start a new flag (', --'), keeping 'one of' lists whole."""
    return [p.strip() for p in re.split(r",\s*(?=--)", text) if p.strip()]


def _inner_flag(cmd, words, where):
    """'inner --outer.name kind [key]': one field of an object flag, given as a flag of its own;
    the key defaults to the name's last part with hyphens written as underscores."""
    name = words[0][2:]
    outer, _, field = name.partition(".")
    if words[1] not in FLAG_KINDS:
        raise DescriptionError(*where, f"bad kind {words[1]!r} of --{name}")
    key = words[2] if len(words) == 3 else field.replace("-", "_")
    cmd.inner.append({"name": name, "outer": outer, "kind": words[1], "key": key})


def _inner_one_of(cmd, words, where):
    """'inner --outer.name kind [key] one of "a", "b"': an inner flag with a closed set of values,
    which its help lists. Returns False for a line without 'one of'."""
    if "one" not in words:
        return False
    at = words.index("one")
    if at + 1 >= len(words) or words[at + 1] != "of" or at not in (2, 3):
        return False
    _inner_flag(cmd, words[:at], where)
    cmd.inner[-1]["one_of"] = [w.rstrip(",") for w in words[at + 2:] if w.rstrip(",")]
    return True


def _command_line(cmd, text, where):
    toks = _tokens(text, where)
    key = toks[0][1]
    if key == "op" and len(toks) == 2:
        cmd.op = toks[1][1]
    elif key == "usage" and len(toks) == 2 and toks[1][0] == "q":
        cmd.usage = toks[1][1]
    elif key == "usage" and len(toks) == 2:
        cmd.usage_label = toks[1][1]  # a shared text, filled in once every file is read
    elif key == "help" and len(toks) == 3 and toks[1][1].startswith("--"):
        name = toks[1][1][2:]
        if name in cmd.help_lines:
            raise DescriptionError(*where, f"second help line for --{name}")
        what = "text" if toks[2][0] == "q" else ("none" if toks[2][1] == NO_HELP else "label")
        cmd.help_lines[name] = (what, toks[2][1], where)
    elif key == "shape" and len(toks) == 2 and toks[1][1] in SHAPES:
        cmd.shape_line = (toks[1][1], where)
    elif key == "stream-op" and len(toks) == 2:
        cmd.stream_op = toks[1][1]
    elif key == "inner" and _inner_one_of(cmd, [t[1] for t in toks[1:]], where):
        pass
    elif key == "inner" and len(toks) in (3, 4) and toks[1][1].startswith("--") and "." in toks[1][1]:
        _inner_flag(cmd, [t[1] for t in toks[1:]], where)
    else:
        raise DescriptionError(*where, f"bad command property {text!r}")


def load(paths):
    desc = Description()
    for p in sorted(paths):
        parse_file(p, desc)
    resolve_twins(desc)
    check(desc)
    link_conversions(desc)
    check_written_twins(desc)
    resolve_usage(desc)
    resolve_help(desc)
    resolve_resources(desc)
    return desc


# The forms a twin can copy: reply and request records and unions, and enums.
TWIN_FORMS = {"record", "union", "params", "paramunion", "enum"}


def resolve_twins(desc):
    """Fills in every twin from its source, now that all files, and so all twins, are known."""
    for twins in desc.twin_lists:
        if not twins.names:
            raise DescriptionError(*twins.where, f"twin {twins.prefix} names no types")
    for d in list(desc.decls.values()):
        if d.form == "twin":
            _resolve_twin(desc, d)


def _resolve_twin(desc, twin):
    source = desc.decl(twin.twin_of)
    if source is None:
        raise DescriptionError(*twin.where, f"twin of unknown type {twin.twin_of}")
    if source.form == "twin":
        _resolve_twin(desc, source)  # a twin of a twin: its source is strictly shorter, so this ends
    if source.form not in TWIN_FORMS:
        raise DescriptionError(*twin.where,
                               f"{twin.twin_of} is a {source.form}; only records, unions and enums have twins")

    def rename(name):
        # A reference follows the twin family: to the prefixed type wherever one is declared.
        renamed = twin_name(twin.twin_prefix, name)
        return renamed if renamed in desc.decls else name

    twin.form = source.form
    twin.discriminator = source.discriminator
    twin.redacted = source.redacted
    twin.multipart = source.multipart
    twin.promote = source.promote
    twin.body = source.body
    twin.received = source.received
    twin.param = rename(source.param) if source.param else ""
    twin.convert = rename(source.convert) if source.convert else ""
    twin.from_union = rename(source.from_union) if source.from_union else ""
    twin.empty_lists = source.empty_lists
    twin.values = list(source.values)
    twin.fields = [_twin_field(f, rename, twin.where) for f in source.fields]
    twin.variants = [Variant(v.value, rename(v.record), v.accessor, twin.where, v.deprecated) for v in source.variants]
    twin.rows = [ConvertRow(r.target if isinstance(r.target, str) else _renamed(r.target, rename), r.when,
                            r.keep_type, twin.where) for r in source.rows]


def check_written_twins(desc):
    """A declaration written out as rows that equals the twin of its standard type is a fault:
    the twin line says the same once."""
    prefixes = {t.prefix for t in desc.twin_lists} | {"Beta"}
    for d in list(desc.decls.values()):
        if d.twin_of:
            continue
        for prefix in sorted(prefixes):
            head, infix = twin_parts(prefix)
            source = (desc.decls.get(head + d.name[len(head + infix):])
                      if d.name.startswith(head + infix) else None)
            if source is None or source.form not in TWIN_FORMS:
                continue
            copy_ = Decl("twin", d.name, d.where)
            copy_.twin_of, copy_.twin_prefix = source.name, prefix
            _resolve_twin(desc, copy_)
            if _signature(copy_) == _signature(d):
                raise DescriptionError(*d.where, f"{d.name} equals the twin of {source.name}: declare it by a twin {prefix} line")


def _signature(d):
    fields = [(f.key, repr(f.type), f.name, f.required, f.nullable, f.optional, f.secret, f.verbatim, f.format,
               tuple(f.legal), f.dest, f.dest_name, tuple(f.skip_get), f.reader, f.get_empty) for f in d.fields]
    variants = [(v.value, v.record, v.accessor, v.deprecated) for v in d.variants]
    rows = [(repr(r.target), r.when, r.keep_type) for r in d.rows]
    return (d.form, d.discriminator, d.redacted, d.multipart, d.promote, d.body, d.param, d.convert,
            d.received, d.from_union, d.empty_lists, tuple(d.values),
            fields, variants, rows)


def _twin_field(source, rename, where):
    # Faults found in a twin's members point at the twin line, which is what brought them in.
    f = copy.copy(source)
    f.type = _renamed(source.type, rename)
    f.legal = list(source.legal)
    f.where = where
    return f


def _renamed(t, rename):
    if t.kind in ("list", "map"):
        return Type(t.kind, element=_renamed(t.element, rename))
    if t.kind == "named":
        return Type("named", name=rename(t.name))
    return Type(t.kind, name=t.name)


def _check_type(desc, t, where, allow):
    if t.kind in ("list", "map"):
        _check_type(desc, t.element, where, allow)
        return
    if t.kind == "const":
        if t.name not in desc.constants_by_wire:
            raise DescriptionError(*where, f"no constant declared for wire value {t.name!r}")
        return
    if t.kind != "named":
        return
    d = desc.decl(t.name)
    if d is None:
        raise DescriptionError(*where, f"unknown type {t.name}")
    if d.form not in allow:
        raise DescriptionError(*where, f"{t.name} is a {d.form}, not usable here")


# Accessor names that the view base classes already use.
RESERVED_ACCESSORS = {"RawJSON", "Desc", "DebugString", "ExtraFields", "AsAny", "Any", "Kind",
                      "KindOf", "Lookup", "Undeclared", "MatchVariant", "ToParam", "GetText", "GetBool",
                      "GetInt", "GetUint", "GetFloat", "GetTime", "GetDate", "GetNode", "GetRecord",
                      "GetList", "GetMap", "GetInline"}


def _check_reader(d, f):
    taken = RESERVED_ACCESSORS | {o.name for o in d.fields} | {v.accessor for v in d.variants}
    taken |= {o.reader for o in d.fields if o is not f}
    if f.reader in taken:
        raise DescriptionError(*f.where, f"as={f.reader}: {d.name} has an accessor of that name already")


def _may_be_text(desc, t):
    """Whether a request member of type t can be a JSON string."""
    if t.kind == "string":
        return True
    d = desc.decl(t.name) if t.kind == "named" else None
    return d is not None and d.form == "paramunion" and any(f.type.kind == "string" for f in d.fields)


def check(desc):
    stems = {stem for stem, _, _, _ in desc.files}
    for stem, (names, where) in desc.includes.items():
        for name in names:
            if name not in stems or name == stem:
                raise DescriptionError(*where, f"include of {name!r}: name another file of the description")
    reply = {"record", "union", "enum", "constant"}
    request = {"params", "paramunion", "enum", "constant"}
    for _, decls, ops, commands in desc.files:
        for d in decls:
            allow = request if d.form in ("params", "paramunion") else reply
            keys = set()
            for f in d.fields:
                _check_type(desc, f.type, f.where, allow)
                if f.legal and f.type.kind == "named" and desc.decl(f.type.name).form != "enum":
                    raise DescriptionError(*f.where, ONEOF_FAULT)
                if d.form in ("record", "union") and f.name in RESERVED_ACCESSORS:
                    raise DescriptionError(*f.where, f"accessor {f.name} is taken; give the member name=<Other>")
                if f.inline:
                    # No key of its own: several inline members may read one value.
                    if sum(1 for o in d.fields if o.name == f.name) > 1:
                        raise DescriptionError(*f.where, f"accessor {f.name} declared twice in {d.name}")
                    if f.reader:
                        _check_reader(d, f)
                    continue
                if f.key in keys and d.form != "paramunion":
                    raise DescriptionError(*f.where, f"key {f.key!r} declared twice in {d.name}")
                keys.add(f.key)
            _check_variants(desc, d)
            if d.form == "alias":
                _check_type(desc, d.alias_type, d.where, reply)
            for f in d.fields:
                if f.skip_get:
                    r = desc.decl(f.type.name) if f.type.kind == "named" else None
                    carried = {rf.key for rf in r.fields} if r is not None and r.form == "params" else set()
                    for key in f.skip_get:
                        if key not in carried:
                            raise DescriptionError(*f.where, f"skip-get={key}: {f.name}'s record has no member {key!r}")
            if d.param:
                target = desc.decl(d.param)
                forms = ("params",) if d.form == "record" else ("paramunion",)
                if target is None or target.form not in forms:
                    what = "request record" if d.form == "record" else "request union"
                    raise DescriptionError(*d.where, f"param={d.param}: not a {what}")
            if d.convert:
                target = desc.decl(d.convert)
                if target is None or target.form not in ("params", "paramunion"):
                    raise DescriptionError(*d.where, f"convert={d.convert}: not a request record or union")
                if d.param:
                    raise DescriptionError(*d.where, "param= and convert= both give ToParam(); keep one")
            if d.rows:
                _check_rows(desc, d)
            if d.form == "union" and d.variants and not d.discriminator:
                raise DescriptionError(*d.where, f"reply union {d.name} needs discriminator=<key>")
            if d.form == "union" and d.discriminator and d.discriminator not in keys:
                raise DescriptionError(*d.where, f"discriminator {d.discriminator!r} is not a member of {d.name}")
        for op in ops:
            if op.attrs and len(op.attrs) != len(op.path_params):
                raise DescriptionError(*op.where, f"attrs gives {len(op.attrs)} keys for {len(op.path_params)} path parameters")
            if not op.span:
                raise DescriptionError(*op.where, f"operation {op.name} needs a span")
            if op.bedrock and not op.beta:
                raise DescriptionError(*op.where, f"bedrock operation {op.name} needs a beta line")
            if op.result_type and desc.decl(op.result_type) is None:
                raise DescriptionError(*op.where, f"unknown result type {op.result_type}")
            _check_created_key(desc, op)
            if op.params and (desc.decl(op.params) is None or desc.decl(op.params).form != "params"):
                raise DescriptionError(*op.where, f"{op.params} is not a request record")
            for attribute, paths in op.request_attrs:
                record = desc.decl(op.params) if op.params else None
                for path in paths:
                    key = path.split(".")[0]
                    # A bare key must be able to hold a text (a string, or a union with a string
                    # member); a dotted path starts at any body member.
                    if record is None or not any(f.key == key and f.dest == "body" and
                                                 ("." in path or _may_be_text(desc, f.type))
                                                 for f in record.fields):
                        raise DescriptionError(*op.where, f"request-attr {attribute}: {op.params or op.name} "
                                               f"has no {'' if '.' in path else 'string '}body member {key}")
    check_uploads(desc)
    check_raw_members(desc)
    check_promotions(desc)
    check_from_unions(desc)
    check_body_members(desc)
    check_service_trees(desc)
    check_commands(desc)


def _check_created_key(desc, op):
    """The created identifier is read from a key that the reply record declares: a membership's
    reply names its member (user_id, workspace_id), not an id of its own."""
    if not op.created or op.result != "record":
        return
    d = desc.decl(op.result_type)
    if d is None or d.form != "record":
        return
    key = op.created_from or "id"
    if key not in [f.key for f in d.fields]:
        raise DescriptionError(*op.where, f"the reply {d.name} has no key {key!r} to read the created id from")


def _counterpart(desc, d):
    """The other form of a type: a reply record's request twin (param=, or its name with Param or
    Params), a request record's reply record (its name without them)."""
    if d.form in ("record", "union"):
        names = [d.param] if d.param else [d.name + "Param", d.name + "Params"]
        forms = ("params", "paramunion")
    else:
        names = [d.name[:-len(s)] for s in ("Params", "Param") if d.name.endswith(s)]
        forms = ("record", "union")
    for name in names:
        other = desc.decl(name)
        if other is not None and other.form in forms:
            return other
    return None


def _element(t):
    while t.kind in ("list", "map"):
        t = t.element
    return t


def row_member(desc, d, row):
    """The member of d's request union that a conversion row of type `row.target` sets."""
    target = desc.decl(d.convert)
    found = [f for f in target.fields if repr(f.type) == repr(row.target)]
    if len(found) != 1:
        raise DescriptionError(*row.where, f"becomes {row.target!r}: {d.convert} has "
                               f"{len(found) or 'no'} members of that type; it needs one")
    return found[0]


def _check_rows(desc, d):
    if d.form != "union" or not d.convert or desc.decl(d.convert).form != "paramunion":
        raise DescriptionError(*d.where, "conversion rows need a reply union with convert=<request union>")
    names = {f.name for f in d.fields} | {f.key for f in d.fields if not f.inline}
    for i, row in enumerate(d.rows):
        last = i == len(d.rows) - 1
        if last == bool(row.when):
            raise DescriptionError(*row.where, "every conversion row but the last tests a member (if=), "
                                   "and the last holds always")
        if row.when and row.when not in names:
            raise DescriptionError(*row.where, f"if={row.when}: {d.name} has no such member")
        if isinstance(row.target, str):
            if row.keep_type:
                raise DescriptionError(*row.where, "keep-type needs a request record")
            continue
        member = row_member(desc, d, row)
        record = desc.decl(member.type.name) if member.type.kind == "named" else None
        if row.keep_type and (record is None or record.form != "params"):
            raise DescriptionError(*row.where, "keep-type needs a request record")


def link_conversions(desc):
    """Joins each reply form to the request form it converts to: a request union whose reply
    union chooses its member (by conversion rows, or by its variants' own conversions) reads a
    received value through that reply union, and a request record read from a reply reads only
    the keys its reply record declares."""
    for d in desc.decls.values():
        d.reply_keys = None
        d.read_received_by = ""
        d.dispatch = False
    for d in desc.decls.values():
        if not d.convert or d.form not in ("record", "union"):
            continue
        target = desc.decl(d.convert)
        if d.form == "record" and target.form == "params":
            keys = {f.key for f in d.fields if not f.inline}
            target.reply_keys = keys | (target.reply_keys or set())
        if d.form != "union" or target.form != "paramunion":
            continue
        members = {repr(f.type) for f in target.fields}
        converts = [desc.decl(v.record) for v in d.variants]
        d.dispatch = not d.rows and bool(converts) and all(
            r is not None and r.convert and repr(Type("named", name=r.convert)) in members for r in converts)
        if d.rows or d.dispatch:
            if target.read_received_by:
                raise DescriptionError(*d.where, f"{d.convert} is converted to from "
                                       f"{target.read_received_by} already")
            target.read_received_by = d.name


def check_raw_members(desc):
    """A member kept as raw JSON whose counterpart in the other form is a declared record or union
    has a type to read: it is a fault unless it is marked verbatim (kept as received on purpose)."""
    for d in desc.decls.values():
        other = _counterpart(desc, d) if d.form in TWIN_FORMS else None
        if other is None:
            continue
        typed = {f.key: _element(f.type) for f in other.fields}
        for f in d.fields:
            t = typed.get(f.key)
            if _element(f.type).kind not in ("raw", "any") or f.verbatim or t is None or t.kind != "named":
                continue
            target = desc.decl(t.name)
            if target is not None and target.form in ("record", "union", "params", "paramunion"):
                raise DescriptionError(*f.where, f"{d.name}.{f.key} is raw, but {other.name}.{f.key} is "
                                       f"{t.name}: type it, or mark it verbatim if it is kept as received")


def _check_variants(desc, d):
    """Each value names one variant; a variant that several values name repeats its record and
    accessor on each line, and so is one kind of the union."""
    values, records, olds = set(), {}, {}
    for v in d.variants:
        target = desc.decl(v.record)
        if target is None or target.form != "record":
            raise DescriptionError(*v.where, f"variant {v.value!r}: {v.record} is not a record")
        if v.value in values:
            raise DescriptionError(*v.where, f"variant {v.value!r} listed twice in {d.name}")
        values.add(v.value)
        if records.setdefault(v.accessor, v.record) != v.record:
            raise DescriptionError(*v.where, f"accessor {v.accessor} names {records[v.accessor]} and {v.record}")
        if olds.setdefault(v.accessor, v.deprecated) != v.deprecated:
            raise DescriptionError(*v.where, f"each line of {v.accessor} must give the same deprecated= name")
    # An old name stands beside the accessors and their kinds, so it must be none of them.
    taken = set(records) | {kind_of(a) for a in records} | {"AsAny", "kNone"}
    for accessor, old in olds.items():
        if not old:
            continue
        if old in taken or kind_of(old) in taken:
            where = next(v.where for v in d.variants if v.accessor == accessor)
            raise DescriptionError(*where, f"deprecated name {old} is taken in {d.name}")
        taken |= {old, kind_of(old)}


def check_promotions(desc):
    """A record promotes a string into one plain text member; a union into a member whose record
    promotes in its turn."""
    for d in desc.decls.values():
        if not d.promote:
            continue
        if d.form == "params":
            f = next((f for f in d.fields if f.key == d.promote), None)
            if f is None or f.type.kind != "string" or f.optional or f.dest != "body":
                raise DescriptionError(*d.where, f"promote={d.promote}: not a plain string body member of {d.name}")
        else:
            f = next((f for f in d.fields if f.name == d.promote), None)
            target = desc.decl(f.type.name) if f is not None and f.type.kind == "named" else None
            if target is None or target.form != "params" or not target.promote:
                raise DescriptionError(*d.where, f"promote={d.promote}: not a member of {d.name} whose record promotes")


def check_from_unions(desc):
    """A request union is built from another only when both hold the same members, name for name
    and type for type, so that each member is copied as the record it is."""
    def members(d):
        return [(f.name, repr(f.type)) for f in d.fields]

    for d in desc.decls.values():
        if not d.from_union:
            continue
        source = desc.decl(d.from_union)
        if source is None or source.form != "paramunion" or source is d:
            raise DescriptionError(*d.where, f"from={d.from_union}: not another request union")
        if members(source) != members(d):
            raise DescriptionError(*d.where, f"from={d.from_union}: its members differ from {d.name}'s")


def check_body_members(desc):
    """A record whose body is one member names a request record or union that is its only body
    member."""
    for d in desc.decls.values():
        if not d.body:
            continue
        f = next((f for f in d.fields if f.key == d.body), None)
        target = desc.decl(f.type.name) if f is not None and f.type.kind == "named" else None
        others = [g for g in d.fields if g.dest == "body" and g is not f]
        if target is None or target.form not in ("params", "paramunion") or f.dest != "body" or others:
            raise DescriptionError(*d.where, f"body={d.body}: not the only body member of {d.name}, a request record or union")


def check_service_trees(desc):
    """Members name services that have operations or members of their own; no service holds
    itself, however deep."""
    services = {op.name.split(".")[0] for _, _, ops, _ in desc.files for op in ops}
    services |= set(desc.service_trees) | set(desc.implementations)
    for tree in desc.service_trees.values():
        if tree.client and tree.name in desc.implementations:
            raise DescriptionError(*tree.where, f"client {tree.name} has an implementation; a client's is sdk::ClientBase")
        for _, type_, where in tree.members:
            if type_ not in services:
                raise DescriptionError(*where, f"{type_} is no service: it has no operations and no members")
            member = desc.service_trees.get(type_)
            if member is not None and member.client:
                raise DescriptionError(*where, f"{type_} is a client, which no service holds")

    def visit(name, path):
        if name in path:
            tree = desc.service_trees[path[0]]
            raise DescriptionError(*tree.where, f"service {path[0]} holds itself: {' -> '.join(path + [name])}")
        tree = desc.service_trees.get(name)
        for _, type_, _ in (tree.members if tree else []):
            visit(type_, path + [name])

    for name in desc.service_trees:
        visit(name, [])
    check_areas(desc, services)


def check_areas(desc, services):
    """Each service belongs to one area, with everything below it; only the trees above the
    areas (the clients and the beta root) hold services of several areas."""
    if not desc.areas:
        # One area then holds every service below the clients.
        desc.area_of = {name: "services" for name in services
                        if not (name in desc.service_trees and desc.service_trees[name].client)}
        return
    owner = {}

    def claim(name, area, where):
        if name in owner and owner[name] != area:
            raise DescriptionError(*where, f"{name} is in area {owner[name]} and in area {area}")
        owner[name] = area
        tree = desc.service_trees.get(name)
        for _, type_, _ in (tree.members if tree else []):
            claim(type_, area, where)

    for area, (names, where) in desc.areas.items():
        for name in names:
            if name not in services:
                raise DescriptionError(*where, f"{name} is no service")
            claim(name, area, where)
    for name in sorted(services):
        if name in owner:
            continue
        tree = desc.service_trees.get(name)
        if tree is None or name in desc.implementations:
            raise DescriptionError(*desc.areas[next(iter(desc.areas))][1], f"{name} is in no area")
    desc.area_of = owner


def check_uploads(desc):
    """File members belong to multipart request records, which travel only as a body."""
    for _, decls, _, _ in desc.files:
        for d in decls:
            for f in d.fields:
                t = f.type.element if f.type.kind == "list" else f.type
                if t.kind == UPLOAD_TYPE and not (d.form == "params" and d.multipart and f.dest == "body"):
                    raise DescriptionError(*f.where, "a file member belongs in the body of a params ... multipart record")
                if f.type.kind == "map" and f.type.element.kind == UPLOAD_TYPE:
                    raise DescriptionError(*f.where, "a file member is one file or a list of files")


# Verbs whose reply is there to be looked at: without --format they ask for the explorer (the
# work queue's `poll` among them, which shows the item it hands out).
READ_ONLY_VERBS = {"retrieve", "list", "retrieve-metadata", "stream", "stats", "poll"}


def operations_by_name(desc):
    return {op.name: op for _, _, ops, _ in desc.files for op in ops}


def check_commands(desc):
    ops = operations_by_name(desc)
    seen = {}
    generated = {(c.group, c.verb) for _, _, _, cmds in desc.files for c in cmds}
    for group, verb, _, where in desc.handwritten:
        if group not in desc.tree:
            raise DescriptionError(*where, f"group {group} is not listed in the tree")
        if (group, verb) in generated or (group, verb) in seen:
            raise DescriptionError(*where, f"command {group} {verb} declared twice")
        seen[(group, verb)] = where
    seen = {}
    for _, _, _, commands in desc.files:
        for cmd in commands:
            key = (cmd.group, cmd.verb)
            if key in seen:
                first = seen[key]
                raise DescriptionError(*cmd.where, f"command {cmd.group} {cmd.verb} already declared at {first[0]}:{first[1]}")
            seen[key] = cmd.where
            if not cmd.op:
                raise DescriptionError(*cmd.where, f"command {cmd.group} {cmd.verb} needs an op")
            op = ops.get(cmd.op)
            if op is None:
                raise DescriptionError(*cmd.where, f"unknown operation {cmd.op}")
            if cmd.group not in desc.tree:
                raise DescriptionError(*cmd.where, f"group {cmd.group} is not listed in the tree")
            names = [f["name"] for f in cmd.flags["flags"]]
            for inner in cmd.inner:
                outer = next((f for f in cmd.flags["flags"] if f["name"] == inner["outer"]), None)
                if outer is None or outer["kind"] not in ("obj", "obj-list", "json"):
                    raise DescriptionError(*cmd.where, f"inner flag --{inner['name']} needs an object flag --{inner['outer']}")
            names += [i["name"] for i in cmd.inner]
            if cmd.stream_op and cmd.stream_op not in ops:
                raise DescriptionError(*cmd.where, f"unknown operation {cmd.stream_op}")
            if cmd.stream_op and (op.result != "record" or ops[cmd.stream_op].result != "stream"):
                raise DescriptionError(*cmd.where, "a stream-op streams the events of an op that gives one record")
            for name in cmd.help_lines:
                if name not in names and not _shared_flag_named(name, cmd.flags["shared"]):
                    raise DescriptionError(*cmd.where, f"help for --{name}, which the command does not have")
            paths = [f["key"] or f["name"].replace("-", "_") for f in cmd.flags["flags"] if f["dest"] == "p"]
            if paths != op.path_params:
                raise DescriptionError(*cmd.where, f"path flags {paths} do not match {op.name}'s path parameters {op.path_params}")
            check_request_paths(desc, cmd, op)
            cmd.shape = command_shape(cmd, op)
            if cmd.shape_line and cmd.shape_line[0] != cmd.shape:
                raise DescriptionError(*cmd.shape_line[1], f"shape {cmd.shape_line[0]}: {op.name} gives a {op.result} "
                                       f"result, so the command's shape is {cmd.shape}")


REQUEST_PLACES = {"q": ("query", "query key"), "b": ("body", "body key"), "h": ("header", "header")}
SHARED_HEADERS = {"B": "quorvelid-beta", "U": "quorvelid-user-profile-id", "W": "quorvelid-workspace-id"}


def check_request_paths(desc, cmd, op):
    """Every query, body and header flag of a command, the shared header flags among them, fills
    a member of its operation's request record, in the same place under the same key; a root flag
    is the member that is the record's whole body. A flag that the command line alone sends is
    marked cli-only, and then the record has no such member."""
    record = desc.decl(op.params) if op.params else None
    members = set()
    for f in record.fields if record is not None else []:
        members.add((f.dest, f.dest_name if f.dest == "header" else f.key))
    wanted = [(f["name"], f["dest"], f["key"] or f["name"].replace("-", "_"), f)
              for f in cmd.flags["flags"] if f["dest"] != "p"]
    wanted += [(SHARED_FLAG_NAMES[s], "h", SHARED_HEADERS[s], {}) for s in cmd.flags["shared"]
               if s in SHARED_HEADERS]
    for name, dest, key, f in wanted:
        place, what = REQUEST_PLACES[dest]
        if f.get("root"):
            if record is None or record.body != key:
                raise DescriptionError(*cmd.where, f"--{name} is the whole body, but {op.params or op.name} "
                                       f"does not send its member {key} as its body")
            continue
        present = (place, key) in members
        if f.get("cli-only"):
            if present:
                raise DescriptionError(*cmd.where, f"--{name} is marked cli-only, but {op.params} has the "
                                       f"{what} {key}")
        elif record is None:
            raise DescriptionError(*cmd.where, f"--{name}: {op.name} takes no request record, so its "
                                   f"{what} {key} is sent by no member; mark it cli-only if the command line "
                                   "alone sends it")
        elif not present:
            raise DescriptionError(*cmd.where, f"--{name}: {op.params} has no {what} {key}; mark it cli-only "
                                   "if the command line alone sends it")


# The handler shape of a command, from the result of its operation.
SHAPE_OF_RESULT = {"record": "single", "none": "single", "page": "list", "stream": "stream",
                   "jsonl": "stream", "binary": "download"}


def command_shape(cmd, op):
    """A command with a stream-op prints one reply, or with --stream the events of its stream-op;
    any other prints what its operation's result is."""
    return "message-stream" if cmd.stream_op else SHAPE_OF_RESULT[op.result]


SHARED_FLAG_NAMES = {"B": "beta", "U": "user-profile-id", "W": "workspace-id", "M": "max-items", "O": "output"}


def _shared_flag_named(name, shared):
    return any(SHARED_FLAG_NAMES[s] == name for s in shared)


# The text a shared flag shows when its command gives none: its own, written by the emitter.
BUILT_IN = object()


def command_twin(commands, cmd):
    """The command whose help texts a beta command takes: `beta:<group> <verb>` takes those of
    `<group> <verb>`, `beta:bedrock:<group> <verb>` those of `beta:<group> <verb>`."""
    for prefix, standard in (("beta:bedrock:", "beta:"), ("beta:", "")):
        if cmd.group.startswith(prefix):
            return commands.get((standard + cmd.group[len(prefix):], cmd.verb))
    return None


def flag_names(cmd):
    """The names of every flag of a command that can have a help text, and the shared ones."""
    own = [f["name"] for f in cmd.flags["flags"]] + [i["name"] for i in cmd.inner]
    return own, [SHARED_FLAG_NAMES[s] for s in cmd.flags["shared"]]


def resolve_help(desc):
    """Gives each flag of each command its help text. A command's own line wins; else a beta
    command takes the text its twin shows for a flag of that name; else a flag shows the default
    text of its name, or none. A shared flag of the bracket shows its built-in text (which may
    depend on the operation) unless its own command's line says otherwise. A line that says what the command would
    show anyway, and a top-level text that no command shows, are faults."""
    commands = {(c.group, c.verb): c for _, _, _, cmds in desc.files for c in cmds}
    memo = {}

    def stated(cmd, name):
        what, value, where = cmd.help_lines[name]
        if what == "text":
            return value
        if what == "none":
            return ""
        text = desc.help_texts.get((name, "" if value == DEFAULT_HELP else value))
        if text is None:
            named = "default help" if value == DEFAULT_HELP else f"help text named {value}"
            raise DescriptionError(*where, f"--{name} has no {named}")
        text.used = True
        return text.text

    def taken(cmd, name):
        """What the flag shows without a help line of its own command."""
        if name in flag_names(cmd)[1]:
            return BUILT_IN
        twin = command_twin(commands, cmd)
        if twin is not None and name in flag_names(twin)[0]:
            return resolve(twin, name)
        default = desc.help_texts.get((name, ""))
        if default is None:
            return ""
        default.used = True
        return default.text

    def resolve(cmd, name):
        key = (cmd.group, cmd.verb, name)
        if key not in memo:
            memo[key] = stated(cmd, name) if name in cmd.help_lines else taken(cmd, name)
        return memo[key]

    for cmd in commands.values():
        own, shared = flag_names(cmd)
        for name in own + shared:
            text = resolve(cmd, name)
            if name in cmd.help_lines:
                what, value, where = cmd.help_lines[name]
                if text == taken(cmd, name):
                    said = {"text": "the text", "none": "no text", "label": f"the text {value}"}[what]
                    raise DescriptionError(*where, f"help for --{name} gives {said}, which the command shows anyway")
        cmd.help = {n: t for n in own + shared if (t := resolve(cmd, n)) is not BUILT_IN and t}
    # A shared flag given no text shows its built-in one: only its own line can say none.
    for cmd in commands.values():
        for name in flag_names(cmd)[1]:
            if resolve(cmd, name) == "":
                cmd.help[name] = ""
    for text in desc.help_texts.values():
        if not text.used:
            named = f"help text {text.label} of --{text.flag}" if text.label else f"default help of --{text.flag}"
            raise DescriptionError(*text.where, f"{named} is shown by no command")


def repeated_help(desc):
    """Every help text written on more than one line of the description: [(text, [(where, flag,
    reason)])], the reason being the comment at the end of the line (empty when there is none)."""
    places = {}
    for text in desc.help_texts.values():
        places.setdefault(text.text, []).append((text.where, text.flag))
    for _, _, _, cmds in desc.files:
        for cmd in cmds:
            for name, (what, value, where) in cmd.help_lines.items():
                if what == "text":
                    places.setdefault(value, []).append((where, name))
    out = []
    for text, found in places.items():
        if len(found) > 1:
            out.append((text, sorted((where, flag, _line_comment(where)) for where, flag in found)))
    return sorted(out, key=lambda item: item[1][0][0])


def _line_comment(where):
    with open(where[0], encoding="utf-8") as fh:
        line = fh.read().split("\n")[where[1] - 1]
    return line.split(" #", 1)[1].strip() if " #" in line else ""


# ----- the resources of declarative apply -----

# The calls of a resource that is not handwritten, as its service names them, in the order of
# the slots of apply::KindOps (get, create, update, destroy).
RESOURCE_CALLS = ("Get", "New", "Update", "Archive")
_RESOURCE_KEY = r"[a-z][a-z0-9_]*(\.[a-z][a-z0-9_]*)*"


def _start_resource(words, where, desc):
    if (len(words) not in (4, 5) or (len(words) == 5 and words[4] != "handwritten")
            or not re.fullmatch(_RESOURCE_KEY, words[1]) or not re.fullmatch(r"[a-z][a-z0-9_]*", words[2])
            or not re.fullmatch(r"[A-Z][A-Za-z0-9]*", words[3])):
        raise DescriptionError(*where, "a resource is: resource <key> <kind> <Service> [handwritten]")
    resource = Resource(words[1], words[2], words[3], where)
    resource.handwritten = len(words) == 5
    desc.resources.append(resource)
    return resource


def _reference_line(resource, words, where):
    if words[0] != "ref" or len(words) not in (3, 5) or not re.fullmatch(_RESOURCE_KEY, words[2]):
        raise DescriptionError(*where, "a reference is: ref <path> <resource> [<type> <id member>]")
    type_, id_field = (words[3], words[4]) if len(words) == 5 else ("", "")
    resource.refs.append(Reference(words[1], words[2], type_, id_field, where))


def resolve_resources(desc):
    """Checks each resource's calls and fills in its member paths: those of its service's New
    body (in create) and of the record New replies with (in response), with its references."""
    ops = operations_by_name(desc)
    by_key, routed = {}, {}
    for r in desc.resources:
        if r.key in by_key:
            first = by_key[r.key].where
            raise DescriptionError(*r.where, f"resource {r.key} already declared at {first[0]}:{first[1]}")
        by_key[r.key] = r
    for r in desc.resources:
        # New first: every resource has it, as its bodies give the paths.
        calls = ["New"] + ([] if r.handwritten else [c for c in RESOURCE_CALLS if c != "New"])
        for call in calls:
            if f"{r.service}.{call}" not in ops:
                raise DescriptionError(*r.where, f"resource {r.key}: no operation {r.service}.{call}; the calls of a "
                                       f"resource are {', '.join(RESOURCE_CALLS)} unless it is handwritten")
        new = ops[r.service + ".New"]
        if not new.params or new.result != "record" or not new.result_type:
            raise DescriptionError(*r.where, f"resource {r.key}: {new.name} needs params and a record result")
        r.bedrock = new.bedrock
        if not r.handwritten:
            other = routed.setdefault((r.bedrock, r.type), r)
            if other is not r:
                raise DescriptionError(*r.where, f"resource {r.key}: kind {r.type} already goes to {other.key}")
        fields = {}
        for root, flag in ((new.params, "in_create"), (new.result_type, "in_response")):
            paths = {}
            _value_paths(desc, Type("named", name=root), "", paths, ())
            for path, is_list in paths.items():
                f = fields.setdefault(path, ResourceField(path))
                setattr(f, flag, True)
                f.list = f.list or is_list
        for ref in r.refs:
            f = fields.get(ref.path)
            if ref.resource not in by_key:
                raise DescriptionError(*ref.where, f"unknown resource {ref.resource}")
            if f is None:
                raise DescriptionError(*ref.where, f"{r.key} has no member {ref.path}")
            if ref.id_field and ref.path + ("[]." if f.list else ".") + ref.id_field not in fields:
                raise DescriptionError(*ref.where, f"{r.key}.{ref.path} has no member {ref.id_field}")
            f.refs.append(ref)
        r.fields = [fields[p] for p in sorted(fields)]


def _value_paths(desc, t, path, out, chain):
    """Adds `path` (unless it is the root or a list's items) and every member path below a value of
    type `t` to `out` (path -> is a list). Every member of a union's variants, request union's
    members and inline members counts; a type met again inside itself adds nothing more."""
    member = bool(path) and not path.endswith("[]")
    if member:
        out.setdefault(path, False)
    if t.kind == "list":
        if member:
            out[path] = True
        _value_paths(desc, t.element, path + "[]", out, chain)
        return
    if t.kind != "named" or t.name in chain:
        return
    d = desc.decl(t.name)
    chain += (t.name,)
    if d.form == "alias":
        _value_paths(desc, d.alias_type, path, out, chain)
    elif d.form == "paramunion":
        for f in d.fields:
            _value_paths(desc, f.type, path, out, chain)
    elif d.form in ("record", "params", "union"):
        prefix = path + "." if path else ""
        for f in d.fields:
            if d.form != "params" or f.dest == "body":
                _value_paths(desc, f.type, path if f.inline else prefix + f.key, out, chain)
        for v in d.variants:
            _value_paths(desc, Type("named", name=v.record), path, out, chain)
