"""Writes the readers of request records and unions: one DecodeFrom per request type that names
its body members (records, which keep the keys they do not declare as extra fields) or its
variant members (unions), over the generic rules of
src/json/param_decode.h, and the FromString of the types that a bare string may stand in for.
emit_cc.py calls in here for the declarations and the definitions."""


def declarations(emitter, d):
    """Lines inside the struct of request type d."""
    out = ["  // Reads the type back from JSON (json/param_decode.h).",
           "  base::Status DecodeFrom(json::View node);",
           "  base::Status UnmarshalJSON(std::string_view text) {",
           "    return json::UnmarshalParam(text, this);",
           "  }"]
    if d.promote:
        out += promotion(emitter, d)
    return out


def promotion(emitter, d):
    """A bare string in the place of a list of d: the one element it stands for."""
    out = ["  // The element that a bare string stands for in the place of a list of this type.",
           f"  static {d.name} FromString(std::string text) {{", f"    {d.name} value;"]
    if d.form == "params":
        f = next(f for f in d.fields if f.key == d.promote)
        out.append(f"    value.{f.member} = std::move(text);")
    else:
        f = next(f for f in d.fields if f.name == d.promote)
        record = emitter.named(f.type).name
        out.append(f"    value.{f.member} = {record}::FromString(std::move(text));")
    out += ["    return value;", "  }"]
    return out


def definition(emitter, d):
    """DecodeFrom of request type d, for the .cc file."""
    if d.form == "params" and d.body:
        member = next(f.member for f in d.fields if f.key == d.body)
        return [f"base::Status {d.name}::DecodeFrom(json::View node) {{",
                f"  return json::DecodeParam(node, &{member});", "}", ""]
    if d.form == "params":
        out = [f"base::Status {d.name}::DecodeFrom(json::View node) {{",
               *received(d),
               "  json::ParamObjectReader r(node);",
               "  if (!r.ok()) return {};"]
        # Header and query members never travel in the body, and uploads only in forms.
        body = [f for f in d.fields if f.dest == "body" and not emitter.is_upload(f)]
        reply_keys = getattr(d, "reply_keys", None)
        unknown = [f for f in body if reply_keys is not None and f.key not in reply_keys]
        for f in body:
            if f not in unknown:
                out.append(f"  r.Member({cstr(f.key)}, &{f.member});")
        if unknown:
            out.append("  // Keys that the reply form does not know: a reply sent back does not carry them.")
            out.append("  if (!json::KeepsUnreadAsReceived()) {")
            out += [f"    r.Member({cstr(f.key)}, &{f.member});" for f in unknown]
            out.append("  }")
        out += ["  r.KeepUndeclared(Desc(), &meta);", "  return {};", "}", ""]
        return out
    out = [f"base::Status {d.name}::DecodeFrom(json::View node) {{",
           "  // null is the union with no member set, as it encodes.",
           "  if (node.IsNull()) return {};",
           *converted_from(d),
           "  json::Exactness fit;",
           "  auto chosen = json::ChooseVariant(Desc(), node, /*strict=*/false, &fit);",
           "  if (!chosen) {",
           *unfit_received(d),
           "    return std::unexpected(chosen.error());",
           "  }",
           f"  {d.name} value;",
           "  value.meta = meta;",
           "  base::Status read;",
           "  switch (*chosen) {"]
    for i, f in enumerate(d.fields):
        out.append(f"    case {i}: read = json::DecodeParam(node, &value.{f.member}); break;")
    out += ["    default: break;", "  }",
            "  if (!read) return read;",
            "  *this = std::move(value);",
            "  return {};", "}", ""]
    return out


def converted_from(d):
    """A request union whose reply union chooses its member: read from a reply for the next
    request, the value goes through that conversion instead of the request union's own choice."""
    reply = getattr(d, "read_received_by", "")
    if not reply:
        return []
    return ["  // Read from a reply for the next request: its reply form chooses the member.",
            f"  if (json::KeepsUnreadAsReceived()) {{ *this = {reply}(node).ToParam(); return {{}}; }}"]


def unfit_received(d):
    """What a union that no member fits becomes when read from a reply for the next request: the
    value as it arrived."""
    return ["    // Read as a reply's request form: what no member fits goes back as it arrived.",
            f"    if (json::KeepsUnreadAsReceived()) {{ *this = json::Override<{d.name}>(std::string(node.RawJSON())); return {{}}; }}"]


def received(d):
    """The first lines of a request record marked received: read from a reply for the next
    request, it keeps the reply's own JSON."""
    if not d.received:
        return []
    return ["  // Read from a reply for the next request, this record goes back as it arrived.",
            f"  if (json::KeepsUnreadAsReceived()) {{ *this = json::Override<{d.name}>(std::string(node.RawJSON())); return {{}}; }}"]


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'
