"""Writes the resources of declarative apply (the `resource` rows) as constant data: each
resource's member paths with their create, response, list and reference columns, and the
operations its kind is called through (src/apply/api_schema.h holds the row types)."""

from apidesc import RESOURCE_CALLS, camel
from emit_cc import HEADER, b, cstr


def source(desc):
    out = [HEADER, "// The resources of declarative apply and the member paths of each.",
           '#include <kiv/api/ops.h>', '#include "apply/api_schema.h"', "", "namespace kiv::apply {"]
    if not desc.resources:
        out += ["", "std::span<const ApiResource> ApiResources() { return {}; }", "",
                "}  // namespace kiv::apply", ""]
        return "\n".join(out)
    out += ["namespace {", ""]
    rows = []
    for r in desc.resources:
        ident = "k" + camel(r.key)
        fields = []
        for i, f in enumerate(r.fields):
            refs = "{}"
            if f.refs:
                refs = f"{ident}Refs{i}"
                items = ", ".join(f"{{{cstr(x.resource)}, {cstr(x.type)}, {cstr(x.id_field)}}}" for x in f.refs)
                out.append(f"constexpr ApiReference {refs}[] = {{{items}}};")
            fields.append(f"    {{{cstr(f.path)}, {b(f.in_create)}, {b(f.in_response)}, {b(f.list)}, {refs}}},")
        out.append(f"constexpr ApiField {ident}Fields[] = {{")
        out += fields
        out += ["};", ""]
        ops = "{}" if r.handwritten else \
            "{" + ", ".join(f"&api::kOp{r.service}{call}" for call in RESOURCE_CALLS) + "}"
        rows.append(f"    {{{cstr(r.key)}, {cstr(r.type)}, {b(r.bedrock)}, {ident}Fields, {ops}}},")
    out += ["constexpr ApiResource kResources[] = {"] + rows + ["};", "", "}  // namespace", ""]
    out += ["std::span<const ApiResource> ApiResources() { return kResources; }", "",
            "}  // namespace kiv::apply", ""]
    return "\n".join(out)
