"""Writes C++ from the description model: typed reply views, request records with their
encoders, union tables, constant types and operation rows. Output goes to gen/api/ in the build
tree; nothing written here is committed."""

import re

# Result kinds whose enumerator is not the camel-cased word.
RESULT_ENUM = {"jsonl": "JsonLines"}

from apidesc import camel, kind_of
from cc_names import snake
import emit_accessors
import emit_convert
import emit_decode
import outline

KIND = {
    "string": "kString", "bool": "kBool", "int": "kInt", "uint": "kUint", "float": "kFloat",
    "time": "kTime", "date": "kDate", "raw": "kRaw", "any": "kAny", "list": "kList", "map": "kMap",
    "file": "kAny",  # an upload: never read back from JSON
}


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Emitter:
    def __init__(self, desc):
        self.desc = desc
        self._boxed = None
        self._declared_ahead = None

    def boxed(self):
        """The request types that some union holds in a json::Box."""
        if self._boxed is None:
            self._boxed = set()
            for d in self.desc.decls.values():
                if d.form != "paramunion":
                    continue
                for f in d.fields:
                    target = self.named(f.type)
                    if target is not None and target.form in ("params", "paramunion"):
                        self._boxed.add(target.name)
        return self._boxed

    # ----- type helpers -----

    def named(self, t):
        if t.kind == "const":
            return self.desc.constants_by_wire[t.name]
        return self.desc.decl(t.name) if t.kind == "named" else None

    def value_kind(self, t):
        d = self.named(t)
        if d is None:
            return KIND[t.kind]
        if d.form in ("record", "params"):
            return "kRecord"
        if d.form in ("union", "paramunion"):
            return "kUnion"
        return "kString"  # enums and constants are texts

    def is_constant(self, t):
        d = self.named(t)
        return d is not None and d.form == "constant"

    def view_type(self, t):
        """C++ type of a reply accessor's value."""
        d = self.named(t)
        if t.kind in ("list", "map"):
            inner = self.view_type(t.element)
            return f"std::vector<{inner}>" if t.kind == "list" else f"std::map<std::string, {inner}>"
        if d is not None and d.form in ("record", "union"):
            # Qualified, so that an accessor may share its name with its type (Usage()).
            return "::kiv::api::" + d.name
        return {"string": "std::string", "time": "base::Time", "date": "base::Time",
                "bool": "bool", "int": "int64_t", "uint": "uint64_t", "float": "double",
                "raw": "json::View", "any": "json::View"}.get(t.kind, "std::string")

    def converter(self, t):
        if t.kind in ("list", "map"):
            of = "ToListOf" if t.kind == "list" else "ToMapOf"
            return f"json::{of}<{self.view_type(t.element)}>({self.converter(t.element)})"
        d = self.named(t)
        if d is not None and d.form in ("record", "union"):
            return f"json::ToRecord<::kiv::api::{d.name}>"
        return {"bool": "json::ToBool", "int": "json::ToInt", "uint": "json::ToUint",
                "time": "json::ToTime", "date": "json::ToDate",
                "float": "json::ToFloat", "raw": "json::ToNode",
                "any": "json::ToNode"}.get(t.kind, "json::ToText")

    def getter(self, f):
        t = f.type
        d = self.named(t)
        if f.inline:
            return f"GetInline<{self.view_type(t)}>({self.converter(t)})"
        if t.kind == "list":
            return f"GetList<{self.view_type(t.element)}>({cstr(f.key)}, {self.converter(t.element)})"
        if t.kind == "map":
            return f"GetMap<{self.view_type(t.element)}>({cstr(f.key)}, {self.converter(t.element)})"
        if d is not None and d.form in ("record", "union"):
            return f"GetRecord<::kiv::api::{d.name}>({cstr(f.key)})"
        if t.kind == "time" and f.format == "date":
            return f"GetDate({cstr(f.key)})"
        fn = {"bool": "GetBool", "int": "GetInt", "uint": "GetUint", "float": "GetFloat",
              "time": "GetTime", "date": "GetDate",
              "raw": "GetNode", "any": "GetNode"}.get(t.kind, "GetText")
        return f"{fn}({cstr(f.key)})"

    def param_type(self, f):
        """C++ type of a request member."""
        t = f.type
        d = self.named(t)
        if t.kind in ("list", "map"):
            inner = self.param_scalar(t.element)
            inner = f"std::vector<{inner}>" if t.kind == "list" else f"std::map<std::string, {inner}>"
            return f"std::optional<{inner}>"
        if d is not None and d.form == "constant":
            return f"constant::{d.name}"
        base = self.param_scalar(t)
        if f.optional and (d is None or d.form == "enum"):
            return f"json::Opt<{base}>"
        return base

    def param_scalar(self, t):
        d = self.named(t)
        if d is not None:
            if d.form in ("params", "paramunion"):
                return d.name
            if d.form == "constant":
                return f"constant::{d.name}"
            return "std::string"
        if t.kind in ("list", "map"):
            inner = self.param_scalar(t.element)
            return f"std::vector<{inner}>" if t.kind == "list" else f"std::map<std::string, {inner}>"
        return {"bool": "bool", "int": "int64_t", "uint": "int64_t", "float": "double",
                "time": "base::Time", "date": "base::Time",
                "raw": "json::RawValue", "any": "json::RawValue",
                "file": "json::UploadFile"}.get(t.kind, "std::string")

    def field_desc(self, f):
        t = f.type
        elem = t.element if t.kind in ("list", "map") else t
        elem_decl = self.named(elem)
        type_ref = f"&k{elem_decl.name}Desc" if elem_decl is not None and elem_decl.form in (
            "record", "union", "params", "paramunion") else "nullptr"
        element = self.value_kind(t.element) if t.kind in ("list", "map") else "kString"
        constant = cstr(self.named(t).wire) if self.is_constant(t) else '""'
        legal = f"k{self.current}{f.name}Legal" if f.legal else "{}"
        key, inline = ('""', ", true") if f.inline else (cstr(f.key), "")
        return (f"{{{key}, {cstr(f.name)}, json::ValueKind::{self.value_kind(t)}, "
                f"json::ValueKind::{element}, {type_ref}, {constant}, {b(f.required)}, "
                f"{b(f.nullable)}, {b(f.optional)}, {b(f.secret)}, {legal}{inline}}}")

    # ----- files -----

    def constants_header(self):
        out = [HEADER, "#ifndef KIV_GEN_API_CONSTANTS_H_", "#define KIV_GEN_API_CONSTANTS_H_", "",
               '#include <kiv/json/constant.h>', "", "namespace kiv::constant {", ""]
        for _, decls, _, _ in self.desc.files:
            for d in decls:
                if d.form == "constant":
                    out.append(f"using {d.name} = json::Constant<{cstr(d.wire)}>;")
        out += ["", "}  // namespace kiv::constant", "", "#endif  // KIV_GEN_API_CONSTANTS_H_", ""]
        return "\n".join(out)

    def file_header(self, stem, decls):
        guard = f"KIV_GEN_API_{stem.upper()}_H_"
        out = [HEADER, f"#ifndef {guard}", f"#define {guard}", "",
               "#include <cstdint>", "#include <map>", "#include <optional>", "#include <string>",
               "#include <string_view>", "#include <type_traits>", "#include <utility>",
               "#include <variant>", "#include <vector>", "",
               "#include <kiv/api/constants.h>", "#include <kiv/base/error.h>", "#include <kiv/json/box.h>",
               "#include <kiv/json/opt.h>", "#include <kiv/json/param_decode.h>",
               "#include <kiv/json/param_encode.h>", "#include <kiv/json/param_meta.h>",
               "#include <kiv/json/record.h>", "#include <kiv/json/redact.h>", "#include <kiv/json/type_desc.h>",
               "#include <kiv/json/union.h>"]
        out += self.upload_includes(decls)
        for dep in self.dependencies(stem, decls):
            out.append(f'#include <kiv/api/{dep}.h>')
        out += ["", "namespace kiv::api {", ""]
        typed = [d for d in decls if d.form in ("record", "union", "params", "paramunion")]
        for d in typed:
            out.append(f"class {d.name};" if d.form in ("record", "union") else f"struct {d.name};")
        for target in self.declared_ahead().get(stem, ()):
            out.append(f"struct {target};")
        for d in typed:
            out.append(f"extern const json::TypeDesc k{d.name}Desc;")
        out.append("")
        for d in decls:
            if d.form == "alias":
                out.append(f"using {d.name} = {self.view_type(d.alias_type)};")
        out.append("")
        for d in typed:
            if d.form in ("record", "union"):
                out += self.view_class(d)
        for d in self.ordered_params(typed):
            out += self.param_struct(d)
        out += ["}  // namespace kiv::api", "", f"#endif  // {guard}", ""]
        return "\n".join(out)

    def union_sizes_header(self):
        """For the tests: the size of every request union, which holds its members on the heap."""
        stems, rows = [], []
        for stem, decls, _, _ in self.desc.files:
            unions = [d.name for d in decls if d.form == "paramunion"]
            if unions:
                stems.append(stem)
                rows += [f"    {{{cstr(n)}, sizeof(::kiv::api::{n})}}," for n in unions]
        out = [HEADER, "#ifndef KIV_GEN_TESTS_PARAM_UNION_SIZES_H_", "#define KIV_GEN_TESTS_PARAM_UNION_SIZES_H_",
               "", "#include <cstddef>", "#include <string_view>", ""]
        out += [f'#include <kiv/api/{s}.h>' for s in stems]
        out += ["", "struct ParamUnionSize {", "  std::string_view name;", "  size_t size;", "};", "",
                "inline constexpr ParamUnionSize kParamUnionSizes[] = {"] + rows + ["};", "",
               "#endif  // KIV_GEN_TESTS_PARAM_UNION_SIZES_H_", ""]
        return "\n".join(out)

    def dependencies(self, stem, decls):
        deps = set(self.type_dependencies(stem, decls))
        deps.update(self.file_of(t) for t in self.conversion_targets(stem, decls)
                    if t not in self.declared_ahead().get(stem, ()))
        deps.discard(None)
        return sorted(deps)

    def type_dependencies(self, stem, decls):
        """The files whose types this file's members, variants and aliases name."""
        deps = set()
        for d in decls:
            for f in d.fields:
                t = f.type
                while t.kind in ("list", "map"):
                    t = t.element
                target = self.named(t)
                if target is not None and target.form not in ("constant", "enum"):
                    deps.add(self.file_of(target.name))
            for v in d.variants:
                deps.add(self.file_of(v.record))
            if d.alias_type is not None:
                t = d.alias_type
                while t.kind in ("list", "map"):
                    t = t.element
                target = self.named(t)
                if target is not None and target.form not in ("constant", "enum"):
                    deps.add(self.file_of(target.name))
        deps.update(self.desc.includes.get(stem, ([], None))[0])
        deps.discard(stem)
        return sorted(deps)

    def declared_ahead(self):
        """Per file, the request forms of its ToParam() whose files its header cannot include
        without closing a circle of includes: the header declares them ahead and the source
        includes their files. Every other request form's file is included by the header, so that
        a caller of ToParam() has the type complete. Decided file by file in description order,
        each inclusion kept counting for the files after it."""
        if self._declared_ahead is None:
            edges = {stem: set(self.type_dependencies(stem, decls)) for stem, decls, _, _ in self.desc.files}

            def reaches(start, goal):
                seen, todo = set(), [start]
                while todo:
                    s = todo.pop()
                    if s == goal:
                        return True
                    if s in seen:
                        continue
                    seen.add(s)
                    todo.extend(edges.get(s, ()))
                return False

            self._declared_ahead = {}
            for stem, decls, _, _ in self.desc.files:
                for target in self.conversion_targets(stem, decls):
                    other = self.file_of(target)
                    if reaches(other, stem):
                        self._declared_ahead.setdefault(stem, []).append(target)
                    else:
                        edges[stem].add(other)
        return self._declared_ahead

    def conversion_targets(self, stem, decls):
        """The request forms that this file's ToParam() return and that live in other files."""
        out = []
        for d in decls:
            for target in (d.param, d.convert):
                if target and self.file_of(target) not in (None, stem) and target not in out:
                    out.append(target)
        return out

    def file_of(self, name):
        for stem, decls, _, _ in self.desc.files:
            if any(d.name == name and d.form != "constant" for d in decls):
                return stem
        return None

    def ordered_params(self, typed):
        """Request types in dependency order: a member held by value needs its type complete."""
        params = {d.name: d for d in typed if d.form in ("params", "paramunion")}
        done, out = set(), []

        def visit(d):
            if d.name in done:
                return
            done.add(d.name)
            for f in d.fields:
                t = f.type
                while t.kind in ("list", "map"):
                    t = t.element
                if t.kind == "named" and t.name in params:
                    visit(params[t.name])
            out.append(d)

        for d in params.values():
            visit(d)
        return out

    def view_class(self, d):
        base = "json::UnionView" if d.form == "union" else "json::RecordView"
        out = [f"class {d.name} : public {base} {{", " public:", f"  using {base}::{base.split('::')[1]};", ""]
        for f in d.fields:
            out.append(f"  json::Member<{self.view_type(f.type)}> {f.name}() const;")
        for f in d.fields:
            if f.reader:
                out.append(f"  // The whole value read as {f.name} alone: its zero value when it has another form.")
                out.append(f"  {self.view_type(f.type)} {f.reader}() const;")
        if d.form == "record":
            out.append("  // Members of the object that the record does not declare.")
            out.append("  std::map<std::string, json::Field> ExtraFields() const { return Undeclared(Desc()); }")
        out.append("  std::string DebugString() const { return json::DebugString(Desc(), node()); }")
        out.append(f"  static const json::TypeDesc& Desc() {{ return k{d.name}Desc; }}")
        if d.param:
            out.append("  // The request twin that sends the record back exactly as it was received.")
            out.append(f"  {d.param} ToParam() const;")
        if d.convert:
            out.append("  // The request form that the next request sends back (json/param_decode.h).")
            out.append(f"  {d.convert} ToParam() const;")
        if d.form == "union":
            out += self.union_members(d)
        out += ["};", ""]
        return out

    def union_members(self, d):
        out = ["", "  enum class Kind : uint16_t {", "    kNone,"]
        kinds = self.variant_kinds(d)
        for v, k in kinds:
            out.append(f"    {k},")
        # Old names last, so that they leave the numbering of the kinds alone.
        for v, k in kinds:
            if v.deprecated:
                out.append(f'    {kind_of(v.deprecated)} [[deprecated("use {k}")]] = {k},')
        out.append("  };")
        seen = set()
        for v, k in kinds:
            if v.record in seen:
                continue
            seen.add(v.record)
            out.append(f"  static constexpr Kind KindOf(std::type_identity<{v.record}>) {{ return Kind::{k}; }}")
        out += [
            "",
            "  // The variant that the discriminator names, as a view of the same node; kNone when",
            "  // the value names no variant.",
            "  class Any {",
            "   public:",
            "    Any(Kind kind, json::View node) : kind_(kind), node_(node) {}",
            "    Kind kind() const { return kind_; }",
            "    explicit operator bool() const { return kind_ != Kind::kNone; }",
            "    template <class T>",
            "    std::optional<T> Get() const {",
            "      if (kind_ == Kind::kNone || kind_ != KindOf(std::type_identity<T>())) return std::nullopt;",
            "      return T(node_);",
            "    }",
            "",
            "   private:",
            "    Kind kind_;",
            "    json::View node_;",
            "  };",
            "  Any AsAny() const;",
        ]
        for v, _ in kinds:
            out.append(f"  {v.record} {v.accessor}() const;")
            if v.deprecated:
                out.append(f'  [[deprecated("use {v.accessor}")]] {v.record} {v.deprecated}() const;')
        return out

    @staticmethod
    def variant_kinds(d):
        """One kind per accessor, in the order of first appearance: a variant that several
        discriminator values name is one kind."""
        out, seen = [], set()
        for v in d.variants:
            if v.accessor not in seen:
                seen.add(v.accessor)
                out.append((v, kind_of(v.accessor)))
        return out

    def view_definitions(self, d):
        out = []
        for f in d.fields:
            out.append(f"json::Member<{self.view_type(f.type)}> {d.name}::{f.name}() const {{")
            out.append(f"  return {self.getter(f)};")
            out.append("}")
            if f.reader:
                out.append(f"{self.view_type(f.type)} {d.name}::{f.reader}() const {{ return {f.name}().value; }}")
        if d.form == "union":
            kinds = self.variant_kinds(d)
            out.append(f"{d.name}::Any {d.name}::AsAny() const {{")
            out.append(f"  int i = MatchVariant(Desc(), GetText({cstr(d.discriminator)}).value);")
            if len(kinds) == len(d.variants):
                out.append("  return Any(i < 0 ? Kind::kNone : static_cast<Kind>(i + 1), node());")
            else:
                # Several values name one kind: the kind of each value, in the values' order.
                by_accessor = {v.accessor: k for v, k in kinds}
                table = ", ".join(f"Kind::{by_accessor[v.accessor]}" for v in d.variants)
                out.append(f"  static constexpr Kind kKinds[] = {{{table}}};")
                out.append("  return Any(i < 0 ? Kind::kNone : kKinds[i], node());")
            out.append("}")
            for v, _ in kinds:
                out.append(f"{v.record} {d.name}::{v.accessor}() const {{ return {v.record}(node()); }}")
                if v.deprecated:
                    out.append(f"{v.record} {d.name}::{v.deprecated}() const {{ return {v.record}(node()); }}")
        if d.param:
            out.append(f"{d.param} {d.name}::ToParam() const {{")
            out.append(f"  return json::Override<{d.param}>(std::string(RawJSON()));")
            out.append("}")
        if d.convert:
            out += emit_convert.definition(self, d)
        out.append("")
        return out

    @staticmethod
    def union_member(f):
        """The C++ name of a request union member (OfWebSearchResult -> of_web_search_result)."""
        return snake(camel_to_snake(f.name))

    def param_parts(self, d):
        out = [f"struct {d.name} {{", f"  static constexpr std::string_view kTypeName = {cstr('quorvelid.' + d.name)};", ""]
        for f in d.fields:
            name = snake(f.key) if d.form == "params" else self.union_member(f)
            f.member = name
            if d.form == "paramunion":
                t = self.param_scalar(f.type)
                d2 = self.named(f.type)
                if d2 is not None and d2.form in ("params", "paramunion"):
                    t = f"json::Box<{t}>"  # on the heap: a union is as small as its set member
                elif f.type.kind in ("list", "map", "raw", "any"):
                    t = f"std::optional<{t}>"  # JSON text has no null state of its own
                elif d2 is None or d2.form == "enum":
                    t = f"json::Opt<{t}>"
                out.append(f"  {t} {name};")
            else:
                t = self.param_type(f)
                init = "{}" if t in ("int64_t", "bool", "double") else ""  # never uninitialised
                out.append(f"  {t} {name}{init};")
        out += ["  json::ParamMeta meta;", "",
                "  base::Status AppendJSON(std::string* out) const;",
                "  std::string DebugString() const;",
                "  bool IsZero() const {", *self.zero_test(d), "  }",
                "  bool IsNull() const { return meta.IsNull(); }",
                f"  static const json::TypeDesc& Desc() {{ return k{d.name}Desc; }}"]
        out += emit_decode.declarations(self, d)
        if d.from_union:
            out += self.from_union(d)
        if d.form == "paramunion":
            out = emit_accessors.records(self, d) + out + emit_accessors.members(self, d)
        if d.form == "params" and d.multipart:
            out += self.multipart_declaration()
        if d.form == "params":
            out.append("  // Members that travel in the query string and in headers, as name and text.")
            out.append("  void AppendQuery(std::vector<std::pair<std::string, std::string>>* out) const;")
            out.append("  void AppendHeaders(std::vector<std::pair<std::string, std::string>>* out) const;")
            out.append("  // Fails for a required date or date-time left unset, which would go out as year 1.")
            out.append("  base::Status CheckRequired() const;")
        if d.name in self.boxed():
            out += [f"  // A json::Box<{d.name}> copies and frees through these, defined once in the source:",
                    "  // inline, every copy of a union would compile the records below it again.",
                    f"  static {d.name}* BoxCopy(const {d.name}& value) {{",
                    f"    return new {d.name}(value);",
                    "  }",
                    f"  static void BoxDelete({d.name}* value) {{",
                    "    delete value;",
                    "  }"]
        out.append(f"  friend bool operator==(const {d.name}&, const {d.name}&) = default;")
        out += ["};", ""]
        return outline_structs(out, {d.name: ["Any"]})

    def from_union(self, d):
        """From() of a request union with the members of another: each member copied as it is."""
        out = [f"  // The same value as a {d.from_union}, whose members are this union's.",
               f"  static {d.name} From({d.from_union} other) {{", f"    {d.name} value;"]
        out += [f"    value.{f.member} = std::move(other.{f.member});" for f in d.fields]
        out += ["    value.meta = std::move(other.meta);", "    return value;", "  }"]
        return out

    def zero_test(self, d):
        """The body of IsZero: every member as a default-built record holds it."""
        tests = [f"json::IsZeroValue({f.member})" for f in d.fields] + ["json::IsZeroValue(meta)"]
        return [f"    return {tests[0]}" + (" &&" if len(tests) > 1 else ";")] + [
            f"           {t}" + (" &&" if i < len(tests) - 2 else ";") for i, t in enumerate(tests[1:])]

    def param_definitions(self, d):
        """The member functions that param_struct declares, defined."""
        return self.param_parts(d)[1]

    def param_struct(self, d):
        return self.param_parts(d)[0]

    def source(self, stem, decls):
        out = [HEADER, f'#include <kiv/api/{stem}.h>', "", '#include <kiv/json/zero.h>']
        targets = {self.file_of(t) for t in self.declared_ahead().get(stem, ())}
        # A request union read from a reply goes through the reply union that converts to it.
        targets |= {self.file_of(d.read_received_by) for d in decls if getattr(d, "read_received_by", "")}
        targets = sorted(targets - {stem})
        out += [f'#include <kiv/api/{t}.h>' for t in targets]
        out += ["", "namespace kiv::api {", ""]
        typed = [d for d in decls if d.form in ("record", "union", "params", "paramunion")]
        for d in typed:
            out += self.desc_table(d)
        # The accessors are defined here, not inline in the header: every translation unit that
        # includes a header would otherwise compile thousands of bodies it never calls.
        for d in typed:
            if d.form in ("record", "union"):
                out += self.view_definitions(d)
        for d in typed:
            if d.form == "params":
                out += self.param_encoder(d)
                if d.multipart:
                    out += self.multipart_encoder(d)
            elif d.form == "paramunion":
                out += self.union_encoder(d)
            if d.form in ("params", "paramunion"):
                out += emit_decode.definition(self, d)
                out += self.param_definitions(d)
        out += ["}  // namespace kiv::api", ""]
        return "\n".join(out)

    def desc_table(self, d):
        form = {"record": "kRecord", "union": "kUnion", "params": "kParams", "paramunion": "kParamUnion"}[d.form]
        out = []
        fields = "{}"
        self.current = d.name
        for f in d.fields:
            if f.legal:
                values = ", ".join(cstr(v) for v in f.legal)
                out.append(f"constexpr std::string_view k{d.name}{f.name}Legal[] = {{{values}}};")
        if d.fields and d.form != "paramunion":
            out.append(f"constexpr json::FieldDesc k{d.name}Fields[] = {{")
            for f in d.fields:
                out.append(f"    {self.field_desc(f)},")
            out.append("};")
            fields = f"k{d.name}Fields"
        variants = "{}"
        if d.form == "union" and d.variants:
            out.append(f"constexpr json::VariantDesc k{d.name}Variants[] = {{")
            for v in d.variants:
                out.append(f"    {{{cstr(v.value)}, &k{v.record}Desc, {cstr(v.accessor)}}},")
            out.append("};")
            variants = f"k{d.name}Variants"
        if d.form == "paramunion" and d.fields:
            out.append(f"constexpr json::VariantDesc k{d.name}Variants[] = {{")
            for f in d.fields:
                target = self.named(f.type)
                if target is not None and target.form in ("params", "paramunion"):
                    # A registered key selects the variant by its record's constant member.
                    value = f.variant_value or ""
                    for vf in ([] if value else target.fields):
                        if d.discriminator and vf.key == d.discriminator and self.is_constant(vf.type):
                            value = self.named(vf.type).wire
                    out.append(f'    {{{cstr(value)}, &k{target.name}Desc, {cstr(f.name)}}},')
                else:
                    kind = self.value_kind(f.type)
                    element = self.value_kind(f.type.element) if f.type.kind in ("list", "map") else "kString"
                    optional = "false" if f.type.kind in ("list", "map") or self.is_constant(f.type) else "true"
                    out.append(f'    {{"", nullptr, {cstr(f.name)}, json::ValueKind::{kind}, '
                               f'json::ValueKind::{element}, {optional}}},')
            out.append("};")
            variants = f"k{d.name}Variants"
        # A union told apart without a registered key derives its key once, on first read.
        derived = ""
        if d.form in ("union", "paramunion") and not d.discriminator and variants != "{}":
            derived = f", &json::DerivedOnce<&k{d.name}Desc>"
        out.append(f"constexpr json::TypeDesc k{d.name}Desc{{{cstr(d.name)}, json::TypeForm::{form}, "
                   f"{fields}, {variants}, {cstr(d.discriminator)}, {b(d.redacted)}{derived}}};")
        out.append("")
        return out

    def param_encoder(self, d):
        out = [f"base::Status {d.name}::AppendJSON(std::string* out) const {{"]
        body = next((f for f in d.fields if f.key == d.body), None)
        if body is not None:
            # The record's own metadata plays no part: the body is the member as it encodes.
            out += [f"  return {body.member}.AppendJSON(out);", "}", ""]
        else:
            out += ["  json::ObjectEncoder e(out, meta);", "  if (e.Decided()) return e.Finish();"]
        for f in ([] if body is not None else d.fields):
            if f.dest != "body" or self.is_upload(f):
                continue
            always = f.required or self.is_constant(f.type)
            call = "Member" if always and f.type.kind not in ("list", "map") else "OmitZero"
            out.append(f"  e.{call}({cstr(f.key)}, {f.member});")
        if body is None:
            out += ["  return e.Finish();", "}", ""]
        out += self.debug_string(d)
        out.append(f"void {d.name}::AppendQuery(std::vector<std::pair<std::string, std::string>>* out) const {{")
        out += self.pairs(d, "query")
        out += ["}", ""]
        out.append(f"void {d.name}::AppendHeaders(std::vector<std::pair<std::string, std::string>>* out) const {{")
        out += self.pairs(d, "header")
        out += ["}", ""]
        out += self.required_check(d)
        return out

    def required_check(self, d):
        out = [f"base::Status {d.name}::CheckRequired() const {{"]
        for f in d.fields:
            if f.required and f.type.kind in ("time", "date") and not self.param_type(f).startswith("json::Opt<"):
                out.append(f"  if ({f.member}.IsZero()) return std::unexpected(base::Error({cstr('missing required ' + f.key + ' parameter')}));")
        out += ["  return {};", "}", ""]
        return out

    def pairs(self, d, dest):
        out = []
        for f in d.fields:
            if f.dest != dest:
                continue
            name = cstr(f.dest_name)
            # Calendar dates travel as YYYY-MM-DD in the value's own zone, not as RFC 3339.
            text = "base::FormatDate" if f.type.kind == "date" else "json::QueryText"
            if f.type.kind == "list":
                key = cstr(f.dest_name + "[]") if dest == "query" else name
                out.append(f"  if ({f.member}) for (const auto& v : *{f.member}) json::AddPair(out, {key}, json::QueryText(v));")
            elif self.param_type(f).startswith("json::Opt<"):
                null_text = '"null"' if dest == "query" else '""'  # a null header is sent empty
                out.append(f"  if (!{f.member}.IsZero()) json::AddPair(out, {name}, {f.member}.IsNull() ? std::string({null_text}) : {text}({f.member}.value()));")
            elif f.required and f.type.kind not in ("time", "date"):
                # A required key goes out even when empty, as in a body.
                out.append(f"  json::AddPair(out, {name}, {text}({f.member}));")
            else:
                out.append(f"  if (!json::IsOmitted({f.member})) json::AddPair(out, {name}, {text}({f.member}));")
        if not out:
            out.append("  (void)out;")
        return out

    def debug_string(self, d):
        out = [f"std::string {d.name}::DebugString() const {{", "  json::DebugFields p;"]
        for f in d.fields:
            if f.secret:
                out.append(f"  p.AddRedacted({cstr(f.name)});")
            else:
                out.append(f"  p.Add({cstr(f.name)}, {f.member});")
        out += ["  return p.Finish();", "}", ""]
        return out

    def union_encoder(self, d):
        out = [f"base::Status {d.name}::AppendJSON(std::string* out) const {{",
               "  json::UnionEncoder e(kTypeName, meta);"]
        for f in d.fields:
            out.append(f"  e.Member({f.member});")
        out += ["  return e.Finish(out);", "}", ""]
        out += self.debug_string(d)
        return out

    # ----- multipart bodies -----

    def is_upload(self, f):
        t = f.type.element if f.type.kind == "list" else f.type
        return t.kind == "file"

    def upload_includes(self, decls):
        if not any(d.multipart for d in decls if d.form == "params"):
            return []
        return ['#include <kiv/json/upload_file.h>', '#include <kiv/json/form.h>']

    def multipart_declaration(self):
        return ["  // The body as a multipart form: the body members in ascending key order, files as",
                "  // file parts, then the text members of the extra fields.",
                "  base::Result<json::MultipartBody> MarshalMultipart() const;"]

    def multipart_encoder(self, d):
        out = [f"base::Result<json::MultipartBody> {d.name}::MarshalMultipart() const {{",
               "  // The other members as JSON; the extras follow the parts, so they stay out of it.",
               "  auto plain = *this;",
               "  plain.meta = json::ParamMeta();",
               "  std::string members;",
               "  if (auto s = plain.AppendJSON(&members); !s) return std::unexpected(s.error());",
               "  std::vector<json::FormFileMember> uploads;"]
        for f in d.fields:
            if not self.is_upload(f):
                continue
            if f.type.kind == "list":
                out.append(f"  if ({f.member}) uploads.push_back(UploadMember({cstr(f.key)}, *{f.member}));")
            else:
                out.append(f"  uploads.push_back(UploadMember({cstr(f.key)}, {f.member}));")
        out += ["  json::Document extras = json::Document::Parse(ExtraFieldsJSON(meta));",
                "  return json::MarshalMultipart(members, std::move(uploads), extras.root());",
                "}", ""]
        return out

    def ops_header(self):
        """The operation rows, declared: a row's data is read at run time, so the includers of
        the services parse one line per operation rather than every row's text."""
        out = [HEADER, "#ifndef KIV_GEN_API_OPS_H_", "#define KIV_GEN_API_OPS_H_", "",
               "#include <span>", "", '#include <kiv/api/op_spec.h>', "", "namespace kiv::api {", ""]
        out += [f"extern const OpSpec {ident};" for ident, _ in self.op_idents()]
        out += ["", "// Every operation of the description, in file and declaration order.",
                "extern const std::span<const OpSpec* const> kAllOps;",
                "", "}  // namespace kiv::api", "", "#endif  // KIV_GEN_API_OPS_H_", ""]
        return "\n".join(out)

    def ops_source(self):
        """The rows that ops_header declares, as constant data (no code runs at start-up)."""
        out = [HEADER, "", '#include <kiv/api/ops.h>', "", "#include <string_view>", "",
               "namespace kiv::api {", "namespace {", ""]
        rows = []
        for ident, op in self.op_idents():
            def arr(suffix, items):
                if not items:
                    return "{}"
                out.append(f"constexpr std::string_view {ident}{suffix}[] = {{{', '.join(cstr(i) for i in items)}}};")
                return f"{ident}{suffix}"
            params = arr("PathParams", op.path_params)
            attrs = arr("SpanAttributes", op.attrs)
            query = arr("QueryKeys", op.query)
            content = arr("ContentQueryKeys", op.content)
            request_attrs = "{}"
            if op.request_attrs:
                items = [f"{{{cstr(key)}, {arr(f'RequestAttributePaths{i}', paths)}}}"
                         for i, (key, paths) in enumerate(op.request_attrs)]
                out.append(f"constexpr SpanBodyAttribute {ident}RequestAttributes[] = {{{', '.join(items)}}};")
                request_attrs = f"{ident}RequestAttributes"
            rows += [f"constexpr OpSpec {ident}{{",
                     f"    .name = {cstr(op.name)},",
                     f"    .verb = Verb::k{op.verb.capitalize()},",
                     f"    .path = {cstr(op.path)},",
                     f"    .path_params = {params},",
                     f"    .beta = {b(op.beta)},",
                     f"    .bedrock = {b(op.bedrock)},",
                     f"    .default_beta = {cstr(op.default_beta)},",
                     f"    .conservative_retries = {b(op.conservative)},",
                     f"    .span_name = {cstr(op.span)},",
                     f"    .span_route = {cstr(op.route)},",
                     f"    .span_attributes = {attrs},",
                     f"    .query_keys = {query},",
                     f"    .created_id_key = {cstr(op.created)},",
                     f"    .created_id_member = {cstr(op.created_from)},",
                     f"    .result = ResultKind::k{RESULT_ENUM.get(op.result, camel(op.result))},",
                     f"    .result_type = {cstr(op.result_type)},",
                     f"    .params = {cstr(op.params)},",
                     f"    .page = PageKind::k{op.page or 'None'},",
                     f"    .accept = {cstr(op.accept)},",
                     f"    .content_query_keys = {content},",
                     f"    .request_attributes = {request_attrs},",
                     "};", ""]
        names = [ident for ident, _ in self.op_idents()]
        if names:
            out += ["", f"constexpr const OpSpec* kAllOpRows[] = {{{', '.join('&' + n for n in names)}}};"]
        out += ["", "}  // namespace", ""] + rows
        out.append("constexpr std::span<const OpSpec* const> kAllOps" + (" = kAllOpRows;" if names else "{};"))
        out += ["", "}  // namespace kiv::api", ""]
        return "\n".join(out)

    def op_idents(self):
        return [("kOp" + op.name.replace(".", ""), op) for _, _, ops, _ in self.desc.files for op in ops]


def outline_structs(lines, member_types):
    """(header lines, definitions) of the structs in `lines`, each struct's function bodies
    moved out of it."""
    head, defs, i = [], [], 0
    while i < len(lines):
        m = re.match(r"^struct (\w+) \{$", lines[i])
        if not m:
            head.append(lines[i])
            i += 1
            continue
        end = lines.index("};", i)
        decls, bodies = outline.split(m.group(1), lines[i + 1:end], member_types.get(m.group(1), ()))
        head += [lines[i]] + decls + ["};"]
        defs += bodies
        i = end + 1
    return head, defs


def camel_to_snake(name):
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", name).lower()


def b(v):
    return "true" if v else "false"


HEADER = "// Generated from the API description by codegen/kivgen.py. Do not edit."
