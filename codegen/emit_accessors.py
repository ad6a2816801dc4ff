"""Writes the accessors of request unions: AsAny (the set member) and one Get<Field> per key that
any record member carries, answering from the first set member, in member order, that has the
key. A key whose members hold it in different types gets an accessor record, a small struct
named after the union and the field (toolResultBlockParamContentUnionSource) that holds the
field of whichever member answered; a field that is itself a request union is held as that
union's AsAny. An accessor record has the same Get accessors over the records it may hold, and
so has the accessor record one of those returns (a policy reached through a default
configuration); one level further down still, a record holds its value and offers only AsAny.
A member that is a request union itself lends the outer union its Get accessors.
A union marked empty-lists answers a list key with a list, never with nothing: the member's own
or a shared empty one, read-only even on a non-const union (a caller fills a list through the
member), so `for (const auto& x : u.GetX())` works on any union. A view that holds a member of an
empty-lists union answers that union's list for any of its members, with an empty one where the
member has no such list.
emit_cc.py calls in here for the lines before and inside a union's struct."""

from apidesc import DescriptionError
from cc_names import snake


# ----- what a holder answers from -----
#
# A source is one place an accessor may answer from: code that finds a pointer `r` to a record
# (or nothing), and that record's declaration. Union members and the records an accessor record
# holds are both sources, so one classification serves both levels.


class Source:
    def __init__(self, find, record, skip=(), holder=None, alternative=0):
        self.find = find      # a C++ statement head that binds `r` when it applies, e.g. "if (auto* r = ...)"
        self.record = record  # the record's Decl
        self.skip = set(skip)  # keys this source does not answer although its record has them
        # In an accessor record: the request union whose member the record is, held as that
        # union's AsAny in alternative `alternative` of the record's value.
        self.holder = holder
        self.alternative = alternative


def union_sources(emitter, d):
    return [Source(f"if (auto* r = {f.member} ? &*{f.member} : nullptr)", r, f.skip_get)
            for f, r in _member_records(emitter, d)]


def _member_records(emitter, d):
    """(member, record) of each member of union d that is a request record."""
    out = []
    for f in d.fields:
        r = emitter.named(f.type)
        if r is not None and r.form == "params":
            out.append((f, r))
    return out


def any_alternatives(emitter, d):
    """The alternatives of union d's Any, after monostate, and each member's index in it."""
    alternatives, indexes = [], []
    for f in d.fields:
        t = _held(emitter, f)
        if t not in alternatives:
            alternatives.append(t)
        indexes.append(alternatives.index(t) + 1)
    return alternatives, indexes


def _held(emitter, f):
    """The pointer type that AsAny gives for union member f."""
    d2 = emitter.named(f.type)
    if d2 is not None and d2.form == "constant":
        return f"const constant::{d2.name}*"
    return f"const {emitter.param_scalar(f.type)}*"


# ----- classification -----


def accessors(emitter, sources, owner, depth, empty_lists=False):
    """One description per key that the sources' records carry, in first-seen order. `owner` names
    the accessor records made here; `depth` 0 is a union, 1 an accessor record; `empty_lists`
    makes the accessors of list keys give a list (the union's empty-lists)."""
    keys, order = {}, []
    for src in sources:
        for rf in src.record.fields:
            if rf.dest != "body" or rf.key in src.skip:
                continue
            if rf.key not in keys:
                keys[rf.key] = []
                order.append(rf.key)
            keys[rf.key].append((src, rf))
    out = []
    for key in order:
        pairs = keys[key]
        carriers = []
        for src, rf in pairs:
            t = emitter.param_type(rf)
            target = emitter.named(rf.type)
            if emitter.is_constant(rf.type):
                kind, base = "const", "std::string"
            elif t.startswith("json::Opt<"):
                kind, base = "opt", t[len("json::Opt<"):-1]
                if rf.get_empty:
                    kind = "opt-any"  # given as a plain member is, whatever state it is in
            elif target is not None and target.form == "paramunion":
                kind, base = "union", t
            else:
                kind, base = "plain", t
            carriers.append({"src": src, "field": snake(rf.key), "kind": kind, "base": base,
                             "type": target, "list": rf.type.kind == "list"})
        acc = {"key": key, "name": "Get" + pairs[0][1].name, "carriers": carriers}
        kinds = {c["kind"] for c in carriers}
        bases = {c["base"] for c in carriers}
        if "const" in kinds and bases == {"std::string"}:
            acc["kind"] = "type"
        elif len(bases) == 1 and "const" not in kinds:
            acc["kind"] = "pointer"
            acc["base"] = bases.pop()
            acc["writable"] = depth == 0 and kinds <= {"plain", "union"}
            if empty_lists and all(c["list"] for c in carriers):
                acc["list"] = acc["base"][len("std::optional<"):-1]  # std::vector<T>
                acc["writable"] = False  # the const list serves every caller; no null to test
        else:
            acc["kind"] = "record"
            acc["record"] = owner[0].lower() + owner[1:] + pairs[0][1].name
            alts = []
            for c in carriers:
                alt = f"{c['base']}::Any" if c["kind"] == "union" else f"const {c['base']}*"
                if alt not in alts:
                    alts.append(alt)
                c["index"] = alts.index(alt) + 1  # monostate comes first
            acc["alternatives"] = alts
            acc["depth"] = depth
        out.append(acc)
    return out


def held_sources(emitter, acc):
    """The records that accessor record `acc` may hold, as sources over its `value`."""
    out = []
    for c in acc["carriers"]:
        i = c["index"]
        t = c["type"]
        if c["kind"] == "union":
            alternatives, indexes = any_alternatives(emitter, t)
            for f, k in zip(t.fields, indexes):
                r = emitter.named(f.type)
                if r is not None and r.form == "params":
                    find = (f"if (auto* r = std::get_if<{i}>(&value) ? "
                            f"std::get_if<{k}>(std::get_if<{i}>(&value)) : nullptr; r && *r)")
                    out.append(Source(find, r, holder=t, alternative=i))
        elif t is not None and t.form == "params":
            out.append(Source(f"if (auto* r = std::get_if<{i}>(&value); r && *r)", t))
    # Holders that keep the field in the same type share one alternative: test it once.
    unique = {}
    for src in out:
        unique.setdefault(src.find, src)
    return list(unique.values())


# ----- C++ -----


def records(emitter, d):
    """The accessor record structs of union d, written before it."""
    out = []
    for acc in accessors(emitter, union_sources(emitter, d), d.name, 0, d.empty_lists):
        if acc["kind"] == "record":
            out += _record(emitter, acc, d)
    return out


def _record(emitter, acc, union):
    """An accessor record of `union`, which answers list keys as the union does."""
    union_name = union.name
    inner = []
    if acc["depth"] < 2:
        inner = accessors(emitter, held_sources(emitter, acc), acc["record"], acc["depth"] + 1, union.empty_lists)
    out = []
    for sub in inner:
        if sub["kind"] == "record":
            out += _record(emitter, sub, union)
    alternatives = ", ".join(["std::monostate"] + acc["alternatives"])
    out += [f"// The `{acc['key']}` that {union_name} answers with; its holders keep it in different",
            "// types.",
            f"struct {acc['record']} {{",
            f"  std::variant<{alternatives}> value;",
            "  const auto& AsAny() const { return value; }"]
    if any("list" in sub for sub in inner):
        out += ["  // A list accessor gives the held value's own list, or a shared empty one."]
    for sub in inner:
        if sub["kind"] == "record" and _empty_lists_of_holders(sub["carriers"]):
            out += [f"  // {sub['name']}, given a member of a union whose {sub['name']} gives a list, holds a list",
                    "  // of that kind: the member's own, or a shared empty one for a member that lacks the key."]
    for sub in inner:
        out += _accessor(sub, deref=True)
    out += ["};", ""]
    return out


def members(emitter, d):
    """AsAny and the Get accessors, inside the struct of union d."""
    alternatives, indexes = any_alternatives(emitter, d)
    cases = []
    for f in d.fields:
        value = "&" + f.member + ("" if emitter.is_constant(f.type) else ".value()")
        cases.append(f"    if (!json::IsOmitted({f.member})) return {value};")
    listed = ", ".join(["std::monostate"] + alternatives)
    out = ["  // The set member (the first present one, in member order), or monostate.",
           f"  using Any = std::variant<{listed}>;",
           "  Any AsAny() const {"] + cases + ["    return std::monostate();", "  }"]
    own = accessors(emitter, union_sources(emitter, d), d.name, 0, d.empty_lists)
    forwarded, lent_lists = _forwarded(emitter, d, {acc["name"] for acc in own})
    if lent_lists or any("list" in acc for acc in own):
        out += ["  // A list accessor gives the list of the first set member that has the key: that member's",
                "  // own list, or a shared empty one, never null. It is read-only on any union; a list is",
                "  // filled through the member."]
    for acc in own:
        out += _accessor(acc, deref=False)
    return out + forwarded


def _forwarded(emitter, d, taken):
    """The Get accessors of d's members that are request unions themselves (a rule given as a
    shorthand string or as an inner union): each answers through the first set member that has
    it, and answers nothing while none of those is set (the shorthand string set, say), or an
    empty list where the inner union gives lists. A name that d's own records give stays theirs.
    Gives the lines and whether any of them gives a list."""
    found = {}  # accessor name -> (result types, members that answer it)
    for f in d.fields:
        inner = emitter.named(f.type)
        if inner is None or inner.form != "paramunion":
            continue
        # Only the accessors' names and types matter here, not where the inner union finds them.
        sources = [Source("", r, g.skip_get) for g, r in _member_records(emitter, inner)]
        for acc in accessors(emitter, sources, inner.name, 0, inner.empty_lists):
            if acc["name"] in taken:
                continue
            results = _results(acc)
            if acc["name"] in found and found[acc["name"]][0] != results:
                raise DescriptionError(*d.where, f"{d.name}: its members give {acc['name']} in different types")
            found.setdefault(acc["name"], (results, []))[1].append(f.member)
    out, lists = [], False
    for name, (results, holders) in found.items():
        for result, qual, none in results:
            out.append(f"  {result} {name}(){qual} {{")
            if none == "none":
                out.append(_empty_list(result))
                lists = True
            for m in holders:
                out.append(f"    if (auto* r = {m} ? &*{m} : nullptr) return r->{name}();")
            out += [f"    return {none};", "  }"]
    return out, lists


def _results(acc):
    """(result type, qualifier, answer when nothing is set) of each overload of accessor acc."""
    if acc["kind"] == "type":
        return (("std::optional<std::string>", " const", "std::nullopt"),)
    if acc["kind"] == "record":
        return ((acc["record"], " const", "{}"),)
    if "list" in acc:
        out = ((f"const {acc['list']}&", " const", "none"),)
    else:
        out = ((f"const {acc['base']}*", " const", "nullptr"),)
    if acc["writable"]:
        out += ((f"{acc['base']}*", "", "nullptr"),)
    return out


def _accessor(acc, deref):
    """One Get accessor. In an accessor record `r` points at the held pointer (deref)."""
    rec = "(*r)" if deref else "r"
    name, carriers = acc["name"], acc["carriers"]

    def field(c):
        return f"{rec}->{c['field']}"

    if acc["kind"] == "type":
        out = [f"  std::optional<std::string> {name}() const {{"]
        for c in carriers:
            value = {"const": f"{field(c)}.Value()", "opt": f"{field(c)}.value()",
                     "opt-any": f"{field(c)}.value()"}.get(c["kind"], field(c))
            guard = f"if ({field(c)}.Valid()) " if c["kind"] == "opt" else ""
            out.append(f"    {c['src'].find} {guard}return std::string({value});")
        return out + ["    return std::nullopt;", "  }"]
    if acc["kind"] == "record":
        record = acc["record"]
        out = [f"  {record} {name}() const {{"]
        empty = _empty_lists_of_holders(carriers)
        for alternative, index, base in empty:
            out.append(f"    static const {base} none{index}{{std::in_place}};")
        for c in carriers:
            value = {"opt": f"&{field(c)}.value()", "opt-any": f"&{field(c)}.value()",
                     "union": f"{field(c)}.AsAny()"}.get(c["kind"], f"&{field(c)}")
            guard = f"if ({field(c)}.Valid()) " if c["kind"] == "opt" else ""
            # By index: two nested unions may have the same AsAny type.
            out.append(f"    {c['src'].find} {guard}return {{decltype({record}::value)("
                       f"std::in_place_index<{c['index']}>, {value})}};")
        # Any other member of a union that answers the key with a list answers an empty list.
        for alternative, index, base in empty:
            out.append(f"    if (auto* u = std::get_if<{alternative}>(&value); u && u->index() != 0) "
                       f"return {{decltype({record}::value)(std::in_place_index<{index}>, &none{index})}};")
        return out + ["    return {};", "  }"]
    out = []
    for const in (True, False):
        if not const and not acc["writable"]:
            continue
        if const and "list" in acc:
            # The first set member that has the key answers, with an empty list while it has none.
            out += [f"  const {acc['list']}& {name}() const {{", _empty_list(f"const {acc['list']}&")]
            for c in carriers:
                out.append(f"    {c['src'].find} return {field(c)} ? *{field(c)} : none;")
            out += ["    return none;", "  }"]
            continue
        qual = "const " if const else ""
        out.append(f"  {qual}{acc['base']}* {name}(){' const' if const else ''} {{")
        for c in carriers:
            if c["kind"] == "opt":
                out.append(f"    {c['src'].find} if ({field(c)}.Valid()) return &{field(c)}.value();")
            elif c["kind"] == "opt-any":
                out.append(f"    {c['src'].find} return &{field(c)}.value();")
            else:
                out.append(f"    {c['src'].find} return &{field(c)};")
        out += ["    return nullptr;", "  }"]
    return out


def _empty_lists_of_holders(carriers):
    """(alternative, index, list type) for each empty-lists union held by an accessor record whose
    members give the key only as one list type: its list accessor answers every member."""
    by_holder = {}
    for c in carriers:
        src = c["src"]
        if src.holder is not None and src.holder.empty_lists:
            by_holder.setdefault(src.alternative, []).append(c)
    out = []
    for alternative, held in by_holder.items():
        if all(c["list"] for c in held) and len({c["index"] for c in held}) == 1:
            out.append((alternative, held[0]["index"], held[0]["base"]))
    return out


def _empty_list(result):
    """The declaration of `none`, the empty list that a list accessor of result type `const
    std::vector<T>&` gives when no member has one."""
    return f"    static const {result[len('const '):-1]} none;"
