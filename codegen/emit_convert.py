"""Writes ToParam() of the reply records and unions that name their request form with convert=:
the request form read key by key from what arrived (json::ReadReceived), a union's member chosen
by its conversion rows (the first whose tested member is valid), or by the kind of its variant
and that variant's own conversion. emit_cc.py calls in here for the definitions."""

from apidesc import row_member
from cc_names import snake


def definition(emitter, d):
    """The body of ToParam() of reply record or union d, which has convert=."""
    head = f"{d.convert} {d.name}::ToParam() const {{"
    if d.rows:
        return [head, f"  {d.convert} out;", *rows(emitter, d), "}"]
    if d.dispatch:
        return [head, *dispatch(emitter, d), "}"]
    return [head, f"  return json::ReadReceived<{d.convert}>(node());", "}"]


def rows(emitter, d):
    """The conversion rows, tested in order on the reply's valid members."""
    by_key = {f.key: f for f in d.fields if not f.inline}
    by_name = {f.name: f for f in d.fields}
    out = []
    for row in d.rows:
        body = row_body(emitter, d, row)
        if not row.when:
            out += ["  " + line for line in body]
            break
        tested = by_name.get(row.when) or by_key[row.when]
        out += [f"  if ({tested.name}().field.Valid()) {{", *("    " + line for line in body), "  }"]
    return out


def row_body(emitter, d, row):
    if row.target == "received":
        return ["// Goes back as it arrived.", f"return json::Override<{d.convert}>(std::string(RawJSON()));"]
    if row.target == "nothing":
        return ["return out;  // no member: the key is not written"]
    f = row_member(emitter.desc, d, row)
    member = emitter.union_member(f)
    record = emitter.named(f.type)
    if record is None or record.form != "params":
        return [f"json::ReadReceivedInto(node(), &out.{member});", "return out;"]
    out = [f"auto value = json::ReadReceived<{record.name}>(node());"]
    for rf in record.fields:
        if rf.dest != "body":
            continue
        if rf.type.kind == "const" and not row.keep_type:
            out.append(f"value.{snake(rf.key)} = {{}};  // its own constant, not the reply's")
        elif rf.type.kind == "list":
            out.append(f"if (!value.{snake(rf.key)}) value.{snake(rf.key)}.emplace();  // one per reply item, none too")
    out += [f"out.{member} = std::move(value);", "return out;"]
    return out


def dispatch(emitter, d):
    """Each variant by its own conversion, placed in the member of its request form; a value of
    no variant goes back as it arrived."""
    target = emitter.desc.decl(d.convert)
    out = [f"  {d.convert} out;", "  switch (AsAny().kind()) {"]
    for v, kind in emitter.variant_kinds(d):
        record = emitter.desc.decl(v.record)
        f = next(f for f in target.fields if f.type.kind == "named" and f.type.name == record.convert)
        out += [f"    case Kind::{kind}:", f"      out.{emitter.union_member(f)} = {v.accessor}().ToParam();",
                "      return out;"]
    out += ["    default:", f"      return json::Override<{d.convert}>(std::string(RawJSON()));", "  }"]
    return out
