"""Writes the SDK's service wrappers: one struct per service of the description, holding the
client's options, with one thin method per operation over the generic sdk::Invoke. A service
whose calls are written by hand (an `implementation` line) gets no generated methods: its struct
derives from the hand-written class, so a caller has one service of that name, which holds the
nested services of the tree as well; one whose class is the service itself (sdk::<Service>) is
used as it is. A `client` tree is a client root: it derives from sdk::ClientBase (the option list
and the generic verbs) and its constructor builds every area below it over that list. Output
goes to gen/sdk/services.h in the build tree, and the methods' definitions to a few sources
beside it (gen/sdk/services_<i>.cc), so that no file including the header instantiates them."""

import re

from apidesc import DescriptionError, camel


def path_args(op):
    return "".join(f"std::string_view {p}, " for p in op.path_params)


def ids(op):
    return "{" + ", ".join(f"std::string({p})" for p in op.path_params) + "}"


class SdkEmitter:
    def __init__(self, desc):
        self.desc = desc

    def services(self):
        out = {}
        for _, _, ops, _ in self.desc.files:
            for op in ops:
                out.setdefault(op.name.split(".")[0], []).append(op)
        return out

    # ----- areas -----

    def area_names(self):
        """The areas of the description; without area lines, the one area "services"."""
        return list(self.desc.areas) or ["services"]

    def area_services(self, area):
        """The services of one area, a nested one before the service that holds it."""
        return [(name, ops) for name, ops in self.ordered_services() if self.desc.area_of.get(name) == area]

    def hubs(self):
        """The trees above the areas (the clients and the beta root), a held one first."""
        return [name for name, _ in self.ordered_services() if name not in self.desc.area_of]

    def stems_of(self, ops):
        stems = set()
        for op in ops:
            for name in (op.result_type, op.params):
                stem = self.file_of(name) if name else None
                if stem:
                    stems.add(stem)
        return sorted(stems)

    def area_header(self, area):
        """sdk/services/<area>.h: the area's service structs and their constructors, over the
        records of its own operations only."""
        services = self.area_services(area)
        guard = f"KIV_GEN_SDK_SERVICES_{area.upper()}_H_"
        out = [HEADER, SERVICES_COMMENT, f"#ifndef {guard}", f"#define {guard}", "",
               "#include <optional>", "#include <string>", "#include <string_view>", ""]
        out += [f'#include <kiv/api/{s}.h>' for s in self.stems_of([op for _, ops in services for op in ops])]
        out += ['#include <kiv/sdk/invoke.h>', '#include <kiv/sdk/jsonl.h>', '#include <kiv/sdk/owned.h>',
                '#include <kiv/sdk/sse.h>']
        headers = {self.desc.implementations[name][1] for name, _ in services if name in self.desc.implementations}
        out += [f'#include <kiv/{h}>' for h in sorted(headers)]
        out += ["", "namespace kiv::sdk {", ""]
        for service, ops in services:
            impl = self.implementation(service)
            if impl == f"sdk::{service}":
                continue  # the hand-written class is the service
            if impl:
                out.append(f"// The calls are {impl}'s; the tree's nested services are added here.")
                out.append(f"struct {service} : {impl} {{")
                out.append(f"  using {impl}::{impl.split('::')[-1]};")
            else:
                out.append(f"struct {service} {{")
                out.append("  RequestOptions options;  // the client's")
            out += self.nested_members(service)
            if not impl:
                for op in ops:
                    out += self.method(service, op)[0]
            out += ["};", ""]
        out += self.constructors([name for name, _ in services])
        out += ["}  // namespace kiv::sdk", "", f"#endif  // {guard}", ""]
        return "\n".join(out)

    def clients_header(self):
        """sdk/clients.h: the trees above the areas, each holding its members out of line."""
        held = []
        for hub in self.hubs():
            for _, type_, _ in self.desc.service_trees[hub].members:
                if type_ not in held:
                    held.append(type_)
        out = [HEADER, "#ifndef KIV_GEN_SDK_CLIENTS_H_", "#define KIV_GEN_SDK_CLIENTS_H_", "",
               "#include <memory>", "", '#include <kiv/sdk/client_base.h>', "", "namespace kiv::sdk {", ""]
        hubs = self.hubs()
        out += [f"struct {t};" if self.implementation(t) != f"sdk::{t}" else f"class {t};"
                for t in held if t not in hubs]
        out.append("")
        for hub in self.hubs():
            out += self.hub_class(hub)
        out += ["}  // namespace kiv::sdk", "", "#endif  // KIV_GEN_SDK_CLIENTS_H_", ""]
        return "\n".join(out)

    def hub_class(self, hub):
        tree = self.desc.service_trees[hub]
        if tree.client:
            out = ["// The option list, the generic verbs and one service per API area, each holding",
                   "// that same list. The areas' declarations are their headers' (sdk/<area>.h).",
                   "//",
                   "// A client may be shared between threads and its calls may overlap: a call",
                   "// changes nothing in the client and runs on its caller's thread with a record of",
                   "// its own. Copies share what the options keep across calls (the token caches, a",
                   "// profile resolved once), which is locked. What the caller adds (a transport, an",
                   "// HTTP doer, a middleware, a token provider) is called from every thread that",
                   "// sends a request and must allow that.",
                   f"struct {hub} : ClientBase {{", f"  explicit {hub}(RequestOptions options);"]
        else:
            out = ["// One service per area below it, each holding the client's options; shared",
                   "// between threads as the client is.",
                   f"struct {hub} {{", f"  explicit {hub}(const RequestOptions& options);"]
        out += [f"  {hub}(const {hub}& other);", f"  {hub}({hub}&& other) noexcept;",
                f"  {hub}& operator=(const {hub}& other);", f"  {hub}& operator=({hub}&& other) noexcept;",
                f"  ~{hub}();", ""]
        for m, type_, _ in tree.members:
            name = member_name(m)
            out.append(f"  {type_}& {name}();")
            out.append(f"  const {type_}& {name}() const;")
        if not tree.client:
            out += ["", "  RequestOptions options;  // the client's"]
        out += ["", " private:", "  struct Members;", "  std::unique_ptr<Members> members_;", "};", ""]
        if not tree.client:
            out += [f"{hub} New{hub}(const RequestOptions& options);", ""]
        return out

    def clients_source(self):
        """sdk/clients.cc: the trees above the areas, built over every area's header."""
        out = [HEADER, '#include <kiv/sdk/clients.h>', "", "#include <utility>", ""]
        out += [f'#include <kiv/sdk/services/{a}.h>' for a in self.area_names()]
        out += ["", "namespace kiv::sdk {", ""]
        for hub in self.hubs():
            tree = self.desc.service_trees[hub]
            members = tree.members
            opts = "this->options()" if tree.client else "options"
            out.append(f"struct {hub}::Members {{")
            out += [f"  {type_} {member_name(m)};" for m, type_, _ in members]
            out += ["};", ""]
            init = ", ".join(f"New{type_}({opts})" for _, type_, _ in members)
            if tree.client:
                out.append(f"{hub}::{hub}(RequestOptions options) : ClientBase(std::move(options)) {{")
            else:
                out.append(f"{hub}::{hub}(const RequestOptions& options) : options(options) {{")
            base = "ClientBase(other)" if tree.client else "options(other.options)"
            out += [f"  members_.reset(new Members{{{init}}});", "}", "",
                    # A copy holds services of its own, as a copy of a value would.
                    f"{hub}::{hub}(const {hub}& other)",
                    f"    : {base}, members_(other.members_ ? new Members(*other.members_) : nullptr) {{}}", "",
                    f"{hub}::{hub}({hub}&& other) noexcept = default;",
                    f"{hub}& {hub}::operator=(const {hub}& other) {{",
                    f"  if (this != &other) *this = {hub}(other);", "  return *this;", "}", "",
                    f"{hub}& {hub}::operator=({hub}&& other) noexcept = default;",
                    f"{hub}::~{hub}() = default;", ""]
            for m, type_, _ in members:
                name = member_name(m)
                out += [f"{type_}& {hub}::{name}() {{ return members_->{name}; }}",
                        f"const {type_}& {hub}::{name}() const {{ return members_->{name}; }}"]
            out.append("")
            if not tree.client:
                out += [f"{hub} New{hub}(const RequestOptions& options) {{ return {hub}(options); }}", ""]
        out += ["}  // namespace kiv::sdk", ""]
        return "\n".join(out)

    def sources(self, count):
        """The methods' definitions, in `count` sources of about equal weight, so that they
        compile side by side and no file that includes a header instantiates them. The services
        go in area order, so that each source includes the headers of one or two areas."""
        services = []
        for area in self.area_names():
            services += [(area, s, ops) for s, ops in self.area_services(area)
                         if ops and not self.implementation(s)]
        total = sum(len(ops) for _, _, ops in services)
        chunks = [[] for _ in range(count)]
        areas = [[] for _ in range(count)]
        done = 0
        for area, service, ops in services:
            i = min(count - 1, done * count // max(total, 1))
            done += len(ops)
            if area not in areas[i]:
                areas[i].append(area)
            for op in ops:
                chunks[i] += self.method(service, op)[1]
        out = []
        for i, lines in enumerate(chunks):
            text = [HEADER, f"// The service methods, part {i + 1} of {count}.", "",
                    '#include <kiv/api/ops.h>']
            text += [f'#include <kiv/sdk/services/{a}.h>' for a in areas[i]]
            text += ["", "#include <memory>", "#include <utility>", "",
                     "namespace kiv::sdk {", ""]
            text += lines + ["}  // namespace kiv::sdk", ""]
            out.append("\n".join(text))
        return out

    # ----- service trees -----

    def ordered_services(self):
        """Every service, a nested one before the service that holds it."""
        by_ops = self.services()
        names = list(by_ops) + [n for n in self.desc.service_trees if n not in by_ops]
        names += [n for n in self.desc.implementations if n not in names]
        done, out = set(), []

        def visit(name):
            if name in done:
                return
            done.add(name)
            tree = self.desc.service_trees.get(name)
            for _, type_, _ in (tree.members if tree else []):
                visit(type_)
            out.append((name, by_ops.get(name, [])))

        for name in names:
            visit(name)
        return out

    def nested_members(self, service):
        tree = self.desc.service_trees.get(service)
        # Empty by default, so a caller may name only `.options` when building one by hand.
        return [f"  {type_} {member_name(m)}{'' if self.is_hand_written(type_) else '{}'};"
                for m, type_, _ in (tree.members if tree else [])]

    def is_hand_written(self, service):
        return self.implementation(service) == f"sdk::{service}"

    def constructors(self, services):
        """New<Service>: the service and everything below it holding the same options."""
        out = []
        for service in services:
            tree = self.desc.service_trees.get(service)
            members = tree.members if tree else []
            out.append(f"inline {service} New{service}(const RequestOptions& options) {{")
            if self.implementation(service):
                out.append(f"  {service} s(options);")
                for m, type_, _ in members:
                    out.append(f"  s.{member_name(m)} = New{type_}(options);")
                out.append("  return s;")
            else:
                # Built in place, member by member: a hand-written member need not be
                # default-constructible.
                parts = ["options"] + [f"New{type_}(options)" for _, type_, _ in members]
                out.append(f"  return {service}{{{', '.join(parts)}}};")
            out += ["}", ""]
        return out

    def is_client(self, service):
        tree = self.desc.service_trees.get(service)
        return tree is not None and tree.client

    def implementation(self, service):
        """The hand-written class of a service, or None."""
        entry = self.desc.implementations.get(service)
        if entry is None:
            return None
        if entry[0] == f"sdk::{service}":
            return entry[0]
        if service not in self.services() and service not in self.desc.service_trees:
            raise DescriptionError(*entry[2], f"implementation of {service}, which is no service")
        return entry[0]

    def file_of(self, name):
        for stem, decls, _, _ in self.desc.files:
            if any(d.name == name and d.form != "constant" for d in decls):
                return stem
        return None

    def has_body(self, op):
        d = self.desc.decl(op.params) if op.params else None
        return d is not None and any(f.dest == "body" for f in d.fields)

    def method(self, service, op):
        """The methods of one operation: their declarations, for the struct of the service, and
        their definitions, for a generated source."""
        method = op.name.split(".")[1]
        row = "api::kOp" + op.name.replace(".", "")
        # A call's parts go to the library, which makes, sends and lets go of its Call. An upload
        # record's form needs a copy of the record: it keeps the Call form.
        multipart = self.is_multipart(op)
        ref = (f"RefParams(params, {'true' if self.has_body(op) else 'false'})" if op.params
               else "ParamsRef{}")
        parts = "{" + ", ".join(op.path_params) + "}, " + ref + ", std::move(call_options)"
        call = f"MultipartCall(ParamsCall({ids(op)}, params, call_options, false), params)"
        item = f"api::{op.result_type}" if op.result_type else "json::RecordView"
        decls, defs = [], []

        def add(result, name, body, target=False):
            # The declaration gives the defaults; the definition repeats no default.
            params = f"const api::{op.params}& params{{}}, " if op.params else ""
            extra = ", DecodeTarget target{}" if target else ""
            args = f"const base::Context& ctx, {path_args(op)}{params}RequestOptions call_options{{}}{extra}"
            decls.append(f"  {result} {name}({args.replace('{}', ' = {}')}) const;")
            defs.extend([f"{result} {service}::{name}({args.replace('{}', '')}) const {{"] +
                        [f"  {line}" for line in body] + ["}", ""])

        if op.result == "record":
            invoke = (f"InvokeRecord<{item}>(ctx, {row}, options, {call})" if multipart
                      else f"RecordOf<{item}>(InvokeDocument(ctx, {row}, options, {parts}))")
            add(f"base::Result<Record<{item}>>", method, [f"return {invoke};"])
        elif op.result == "page":
            page = f"pagination::{op.page}<{item}>"
            first = call if multipart else parts
            add(f"base::Result<std::optional<{page}>>", method,
                [f"return ListOf<{page}>(InvokePage(ctx, {row}, options, {first}));"])
            add(f"pagination::AutoPager<{page}>", method + "AutoPaging",
                [f"return pagination::AutoPager<{page}>(InvokePage(ctx, {row}, options, {first}));"])
        elif op.result in ("jsonl", "stream") and op.result_type:
            # Each line or event owns its parsed text and reads as the item type; a failed call
            # is a stream whose Err is the failure (a 404 reply included).
            if multipart:
                raw = ["RawReply raw;",
                       f"raw.status = Invoke(ctx, {row}, options, {call}, DecodeTarget::Raw(&raw.reply));"]
            else:
                raw = [f"RawReply raw = InvokeRaw(ctx, {row}, options, {parts});"]
            if op.result == "jsonl":
                ret = (f"jsonl::Stream<Owned<{item}>>",
                       f"return jsonl::NewStream<Owned<{item}>>(std::move(raw.reply), std::move(raw.status));")
            else:
                ret = (f"sse::Stream<Owned<{item}>>",
                       f"return sse::NewStream<Owned<{item}>>(std::move(raw.reply), std::move(raw.status));")
            add(ret[0], method, raw + [ret[1]])
        else:
            # Streams, JSON lines, downloads and replies without a body: the raw reply.
            invoke = (f"Invoke(ctx, {row}, options, {call}, std::move(target))" if multipart
                      else f"Invoke(ctx, {row}, options, {parts}, std::move(target))")
            add("base::Status", method, [f"return {invoke};"], target=True)
        return decls, defs

    def is_multipart(self, op):
        d = self.desc.decl(op.params) if op.params else None
        return d is not None and d.multipart


def member_name(name):
    """Snake case; an acronym is one word, with its plural: APIKeys, ActionURLs, RBACGroups."""
    words = re.findall(r"[A-Z]+s(?![a-z])|[A-Z]+(?=[A-Z][a-z])|[A-Z]?[a-z0-9]+|[A-Z]+", name)
    return "_".join(words).lower()


HEADER = "// Generated from the API description by codegen/kivgen.py. Do not edit."
SERVICES_COMMENT = """//
// One struct per service of the area, holding the client's options, with one method per
// operation. A service changes nothing in itself when called: its calls may overlap on any
// number of threads. What a call returns (a stream, an auto-pager) is one reader's."""
