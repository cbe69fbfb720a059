#!/usr/bin/env python3
"""Generates both sides' records and codecs of the core interface from records.interface, with
the contract version and one checksum per declared item (constructor, method, free function).

    generate.py core <records.interface> <output dir>   -> orbenvaile::model (snake_case)
    generate.py app  <records.interface> <output dir>   -> OrbenvaileEngine (lowerCamelCase)

A file is rewritten only when its text changes, so that a regeneration rebuilds nothing else.
"""
import os
import re
import sys

PRIMITIVES = {"u8", "u16", "u32", "u64", "i32", "i64", "f64", "bool", "String"}

RESERVED_NAMES = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return
short signed sizeof static static_assert static_cast struct switch template this thread_local
throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq
""".split()) | {"value"}  # `value` holds an enumeration's case


# --- The declaration ------------------------------------------------------------------------


class Type:
    """A field's type: kind is a primitive name, 'bytes', 'option', 'sequence' or 'named'."""

    def __init__(self, kind, inner=None, name=None):
        self.kind, self.inner, self.name = kind, inner, name

    def named_types(self):
        if self.kind == "named":
            return [self.name]
        return self.inner.named_types() if self.inner else []


def parse_type(text):
    text = text.strip()
    m = re.fullmatch(r"(Option|Vec)<(.+)>", text)
    if m:
        if m.group(1) == "Vec" and m.group(2).strip() == "u8":
            return Type("bytes")
        return Type("option" if m.group(1) == "Option" else "sequence", inner=parse_type(m.group(2)))
    if text in PRIMITIVES:
        return Type(text)
    if not re.fullmatch(r"[A-Z][A-Za-z0-9]*", text):
        raise SystemExit(f"unknown type {text!r}")
    return Type("named", name=text)


class Field:
    def __init__(self, name, type_, default=None):
        self.name, self.type, self.default = name, type_, default


class Case:
    def __init__(self, name, fields):
        self.name, self.fields = name, fields


class Decl:
    """A record (fields), an enumeration or an error (cases)."""

    def __init__(self, kind, name):
        self.kind, self.name, self.fields, self.cases = kind, name, [], []

    def is_plain_enum(self):
        return self.kind == "enum" and all(not c.fields for c in self.cases)

    def dependencies(self):
        fields = self.fields + [f for c in self.cases for f in c.fields]
        return [n for f in fields for n in f.type.named_types()]


def parse_field(text):
    m = re.fullmatch(r"([a-z][a-z0-9_]*)\s*:\s*([^=]+?)\s*(?:=\s*(\S+))?", text.strip())
    if not m:
        raise SystemExit(f"cannot read field {text!r}")
    default = m.group(3)
    if default not in (None, "false", "true", "None"):
        raise SystemExit(f"unsupported default {default!r}")
    return Field(m.group(1), parse_type(m.group(2)), default)


def split_fields(text):
    """Splits `a: T, b: Option<U>` at the commas that are outside angle brackets."""
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        depth += ch == "<"
        depth -= ch == ">"
        if ch == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return [p for p in parts if p.strip()]


class Item:
    """A constructor, method or free function: its arguments, result and declared error. An
    awaited method returns a future at once and runs on the core's runtime."""

    def __init__(self, kind, owner, name, args, result, error, awaited=False):
        self.kind, self.owner, self.name = kind, owner, name
        self.args, self.result, self.error = args, result, error
        self.awaited = awaited

    def entry(self):
        owner = f"{self.owner.lower()}_" if self.owner else ""
        return f"orbenvaile_client_checksum_{self.kind}_{owner}{self.name}"

    def types(self):
        ts = [f.type for f in self.args] + ([self.result] if self.result else [])
        return ts + ([Type("named", name=self.error)] if self.error else [])


ITEM = re.compile(r"(awaited )?(constructor|method|func) (?:([A-Z][A-Za-z0-9]*)\.)?([a-z][a-z0-9_]*)\((.*)\)"
                  r"(?:\s*->\s*(.+?))?(?:\s+throws\s+([A-Z][A-Za-z0-9]*))?")


def parse_item(line):
    m = ITEM.fullmatch(line)
    if not m:
        return None
    awaited, kind, owner, name, args, result, error = m.groups()
    if (kind == "func") != (owner is None):
        raise SystemExit(f"{line!r}: a func has no object, a constructor or method has one")
    if awaited and kind != "method":
        raise SystemExit(f"{line!r}: only a method can be awaited")
    return Item(kind, owner, name, [parse_field(t) for t in split_fields(args)],
                parse_type(result) if result else None, error, bool(awaited))


class Interface:
    """Everything the declaration holds besides the types."""

    def __init__(self):
        self.contract, self.objects, self.items = None, [], []
        self.core_objects, self.callbacks, self.decls = [], [], {}


def parse(path, interface=None):
    """The declared types by name, and the composite types that also cross on their own."""
    decls, carried, current = {}, [], None
    interface = interface if interface is not None else Interface()
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].rstrip()
            if not line:
                continue
            m = re.fullmatch(r"contract (\d+)", line)
            if m:
                interface.contract = int(m.group(1))
                current = None
                continue
            m = re.fullmatch(r"(object|callback) ([A-Z][A-Za-z0-9]*)", line)
            if m:
                interface.objects.append(m.group(2))
                (interface.core_objects if m.group(1) == "object" else interface.callbacks).append(m.group(2))
                current = None
                continue
            item = parse_item(line)
            if item:
                interface.items.append(item)
                current = None
                continue
            m = re.fullmatch(r"carried (.+)", line)
            if m:
                carried.append(parse_type(m.group(1)))
                current = None
                continue
            m = re.fullmatch(r"(record|enum|error) ([A-Z][A-Za-z0-9]*)", line)
            if m:
                if m.group(2) in decls:
                    raise SystemExit(f"{path}:{number}: {m.group(2)} declared twice")
                current = decls[m.group(2)] = Decl(m.group(1), m.group(2))
                continue
            if current is None or not raw.startswith("    "):
                raise SystemExit(f"{path}:{number}: cannot read {line!r}")
            if current.kind == "record":
                current.fields.append(parse_field(line))
            else:
                m = re.fullmatch(r"\s*([A-Z][A-Za-z0-9]*)(?:\((.*)\))?", line)
                if not m:
                    raise SystemExit(f"{path}:{number}: cannot read case {line!r}")
                current.cases.append(Case(m.group(1), [parse_field(t) for t in split_fields(m.group(2) or "")]))
    for d in decls.values():
        for dep in d.dependencies():
            if dep not in decls:
                raise SystemExit(f"{d.name} uses {dep}, which is not declared")
    for t in carried:
        for dep in t.named_types():
            if dep not in decls:
                raise SystemExit(f"carried {dep} is not declared")
    entries = set()
    for item in interface.items:
        if item.owner and item.owner not in interface.objects:
            raise SystemExit(f"{item.entry()}: {item.owner} is not a declared object")
        for t in item.types():
            for dep in t.named_types():
                if dep not in decls and dep not in interface.objects:
                    raise SystemExit(f"{item.entry()} uses {dep}, which is not declared")
        if item.entry() in entries:
            raise SystemExit(f"{item.entry()} declared twice")
        entries.add(item.entry())
    return decls, carried


def in_dependency_order(decls):
    """Declaration order, except that a type always follows the types it holds."""
    done, order = set(), []

    def visit(name, path):
        if name in done:
            return
        if name in path:
            raise SystemExit(f"{name} contains itself")
        for dep in decls[name].dependencies():
            visit(dep, path + [name])
        done.add(name)
        order.append(decls[name])

    for name in decls:
        visit(name, [])
    return order


def lower_camel(name):
    """`control_address` -> `controlAddress`, `ApprovalRequested` -> `approvalRequested`."""
    if "_" in name or name.islower():
        head, *rest = name.split("_")
        return head + "".join(p[:1].upper() + p[1:] for p in rest)
    return name[:1].lower() + name[1:]


# The fewest bytes that a value of each kind takes on the wire: a sequence reader reserves no
# more elements than the bytes that remain could hold.
FIXED_SIZES = {"u8": 1, "u16": 2, "u32": 4, "u64": 8, "i32": 4, "i64": 8, "f64": 8, "bool": 1,
               "String": 4, "bytes": 4, "sequence": 4, "option": 1}


def min_size(t, decls):
    if t.kind == "named":
        return decl_min_size(decls[t.name], decls)
    return FIXED_SIZES[t.kind]


def decl_min_size(d, decls):
    if d.kind == "record":
        return sum(min_size(f.type, decls) for f in d.fields)
    return 4 + min(sum(min_size(f.type, decls) for f in c.fields) for c in d.cases)


def check_name(name):
    if name in RESERVED_NAMES:
        raise SystemExit(f"{name!r} cannot be a C++ name")
    return name


# --- Output helpers -------------------------------------------------------------------------

HEADER_NOTE = "// Generated from core/model/interface/records.interface by generate.py. Do not edit.\n"

CPP_NUMBERS = {
    "u8": "std::uint8_t", "u16": "std::uint16_t", "u32": "std::uint32_t", "u64": "std::uint64_t",
    "i32": "std::int32_t", "i64": "std::int64_t", "f64": "double", "bool": "bool",
}

# The application side's codec names: after the element for optionals and sequences.
CODEC_NAMES = {
    "u8": "UInt8", "u16": "UInt16", "u32": "UInt32", "u64": "UInt64", "i32": "Int32", "i64": "Int64",
    "f64": "Double", "bool": "Bool", "String": "String", "bytes": "Data",
}


def codec_name(t):
    if t.kind == "option":
        return "Option" + codec_name(t.inner)
    if t.kind == "sequence":
        return "Sequence" + codec_name(t.inner)
    if t.kind == "named":
        return "Type" + t.name
    return CODEC_NAMES[t.kind]


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


class Side:
    """What differs between the two sides: namespace, spelling of names, byte-array type."""

    def __init__(self, app):
        self.app = app
        self.ns = "OrbenvaileEngine" if app else "orbenvaile::model"
        self.bytes = "::OrbenvaileEngine::Data" if app else "::orbenvaile::Bytes"

    def field(self, name):
        return check_name(lower_camel(name) if self.app else name)

    def case(self, decl, name):
        # Errors keep their capitals on the application side.
        return check_name(lower_camel(name) if self.app and decl.kind != "error" else name)

    def cpp(self, t):
        if t.kind in CPP_NUMBERS:
            return CPP_NUMBERS[t.kind]
        if t.kind == "String":
            return "std::string"
        if t.kind == "bytes":
            return self.bytes
        if t.kind == "option":
            return f"std::optional<{self.cpp(t.inner)}>"
        if t.kind == "sequence":
            return f"std::vector<{self.cpp(t.inner)}>"
        return f"::{self.ns}::{t.name}"

    def member(self, f, with_default, nested=False):
        # Members of a case carry no initialiser: one would keep the case from being default
        # constructed inside its enumeration (the variant); cases are value-initialised instead.
        init = "" if nested else "{}"
        if with_default and f.default is not None:
            init = " = std::nullopt" if f.default == "None" else f" = {f.default}"
        return f"{self.cpp(f.type)} {self.field(f.name)}{init};"


def all_types(decls, carried):
    """Every type that a field uses or that crosses on its own, nested ones included, each once."""
    seen, out = set(), []

    def add(t):
        if t.inner:
            add(t.inner)
        key = codec_name(t)
        if key not in seen:
            seen.add(key)
            out.append(t)

    for d in decls:
        for f in d.fields + [f for c in d.cases for f in c.fields]:
            add(f.type)
    for t in carried:
        add(t)
    return out


# --- Core side ------------------------------------------------------------------------------


def core_records(decls, side):
    out = [HEADER_NOTE, "// The records, enumerations and errors that cross the core interface.\n#pragma once\n\n",
           "#include <cstdint>\n#include <optional>\n#include <string>\n#include <variant>\n#include <vector>\n\n",
           '#include "orbenvaile/model/bytes.hpp"\n\nnamespace orbenvaile::model {\n']
    for d in decls:
        out.append("\n")
        if d.is_plain_enum():
            cases = ", ".join(f"{side.case(d, c.name)} = {i + 1}" for i, c in enumerate(d.cases))
            out.append(f"enum class {d.name} : std::int32_t {{ {cases} }};\n")
            continue
        out.append(f"struct {d.name} {{\n")
        if d.kind == "record":
            for f in d.fields:
                out.append(f"    {side.member(f, False)}\n")
        else:
            for c in d.cases:
                name = side.case(d, c.name)
                out.append(f"    struct {name} {{\n")
                for f in c.fields:
                    out.append(f"        {side.member(f, False, nested=True)}\n")
                out.append(f"        bool operator==(const {name}&) const = default;\n    }};\n")
            alternatives = ", ".join(side.case(d, c.name) for c in d.cases)
            out.append(f"    std::variant<{alternatives}> value;\n")
        out.append(f"    bool operator==(const {d.name}&) const = default;\n}};\n")
    out.append("\n}  // namespace orbenvaile::model\n")
    return "".join(out)


def core_codecs_header(decls, declared):
    out = [HEADER_NOTE, "// Boundary codecs of every record, enumeration and error.\n#pragma once\n\n",
           '#include "orbenvaile/model/codec.hpp"\n#include "orbenvaile/model/records.hpp"\n\n',
           "namespace orbenvaile::model {\n"]
    for d in decls:
        out.append(f"\ntemplate <>\nstruct Codec<{d.name}> {{\n"
                   f"    static constexpr std::size_t min_size = {decl_min_size(d, declared)};\n"
                   f"    static Status<ReadFailure> read(CoreReader& r, {d.name}& out);\n"
                   f"    static void write(CoreWriter& w, const {d.name}& v);\n}};\n")
    out.append("\n}  // namespace orbenvaile::model\n")
    return "".join(out)


def core_builders_header(decls, carried, side):
    """Every root type (declared or carried) as one list, and a filler of each declared type."""
    out = [HEADER_NOTE, "// Every type that crosses the core interface on its own, and a filler of each declared one\n"
           "// that takes its choices from a source: code that must cover them all (the records fuzz\n"
           "// target) uses these, so a new declaration is covered without being listed again.\n"
           "#pragma once\n\n#include <utility>\n\n#include \"orbenvaile/model/records.hpp\"\n\n",
           "// X(type) for each declared type, then for each carried type.\n#define ORBENVAILE_MODEL_ROOT_TYPES(X)"]
    for d in decls:
        out.append(f" \\\n    X(::orbenvaile::model::{d.name})")
    for t in carried:
        out.append(f" \\\n    X({side.cpp(t)})")
    out.append("\n\nnamespace orbenvaile::model {\n\n"
               "// `source(field)` fills one field of any type; `source.pick(n)` chooses a case below n.\n")
    for d in decls:
        out.append(f"template <class Source>\nvoid build(Source& source, {d.name}& v);\n")
    for d in decls:
        out.append(f"\ntemplate <class Source>\nvoid build(Source& source, {d.name}& v) {{\n")
        if d.kind == "record":
            if not d.fields:
                out.append("    (void)source;\n    (void)v;\n")
            for f in d.fields:
                out.append(f"    source(v.{side.field(f.name)});\n")
        elif d.is_plain_enum():
            out.append(f"    v = static_cast<{d.name}>(source.pick({len(d.cases)}) + 1);\n")
        else:
            out.append(f"    switch (source.pick({len(d.cases)})) {{\n")
            for i, c in enumerate(d.cases):
                name = side.case(d, c.name)
                label = "default" if i == len(d.cases) - 1 else f"case {i}"
                out.append(f"        {label}: {{\n            {d.name}::{name} c{{}};\n")
                for f in c.fields:
                    out.append(f"            source(c.{side.field(f.name)});\n")
                out.append(f"            v.value.emplace<{i}>(std::move(c));\n            break;\n        }}\n")
            out.append("    }\n")
        out.append("}\n")
    out.append("\n}  // namespace orbenvaile::model\n")
    return "".join(out)


def core_read_fields(side, fields, target, indent):
    lines = []
    for f in fields:
        lines.append(f"{indent}if (auto s = Codec<{side.cpp(f.type)}>::read(r, {target}.{side.field(f.name)}); !s) return s;\n")
    return "".join(lines)


def core_write_fields(side, fields, source, indent):
    return "".join(f"{indent}Codec<{side.cpp(f.type)}>::write(w, {source}.{side.field(f.name)});\n" for f in fields)


def core_codecs_source(decls, side):
    out = [HEADER_NOTE, '#include "orbenvaile/model/record_codecs.hpp"\n\n#include <utility>\n\n',
           "namespace orbenvaile::model {\n"]
    for d in decls:
        out.append(f"\nStatus<ReadFailure> Codec<{d.name}>::read(CoreReader& r, {d.name}& out) {{\n")
        if d.kind == "record":
            out.append(core_read_fields(side, d.fields, "out", "    "))
            out.append("    return Ok{};\n}\n")
        elif d.is_plain_enum():
            out.append("    std::int32_t n = 0;\n    if (auto s = Codec<std::int32_t>::read(r, n); !s) return s;\n"
                       f"    if (n < 1 || n > {len(d.cases)}) return Err{{invalid_case(\"{d.name}\", n)}};\n"
                       f"    out = static_cast<{d.name}>(n);\n    return Ok{{}};\n}}\n")
        else:
            out.append("    std::int32_t n = 0;\n    if (auto s = Codec<std::int32_t>::read(r, n); !s) return s;\n"
                       "    switch (n) {\n")
            for i, c in enumerate(d.cases):
                name = side.case(d, c.name)
                out.append(f"        case {i + 1}: {{\n            {d.name}::{name} c{{}};\n")
                out.append(core_read_fields(side, c.fields, "c", "            "))
                out.append(f"            out.value.emplace<{i}>(std::move(c));\n            return Ok{{}};\n        }}\n")
            out.append(f"    }}\n    return Err{{invalid_case(\"{d.name}\", n)}};\n}}\n")

        out.append(f"\nvoid Codec<{d.name}>::write(CoreWriter& w, const {d.name}& v) {{\n")
        if d.kind == "record":
            out.append(core_write_fields(side, d.fields, "v", "    "))
        elif d.is_plain_enum():
            out.append("    Codec<std::int32_t>::write(w, static_cast<std::int32_t>(v));\n")
        else:
            out.append("    Codec<std::int32_t>::write(w, static_cast<std::int32_t>(v.value.index() + 1));\n"
                       "    switch (v.value.index()) {\n")
            for i, c in enumerate(d.cases):
                out.append(f"        case {i}: {{\n")
                if c.fields:
                    out.append(f"            const auto& c = std::get<{i}>(v.value);\n")
                    out.append(core_write_fields(side, c.fields, "c", "            "))
                out.append("            break;\n        }\n")
            out.append("    }\n")
        out.append("}\n")
    out.append("\n}  // namespace orbenvaile::model\n")
    return "".join(out)


# --- Application side -----------------------------------------------------------------------

# Initialisers that the application side adds to a record; their bodies are in Initialisers.cpp.
APP_EXTRA_MEMBERS = {
    "HostOptions": ["// Two addresses; every other field takes the value a host usually starts from.",
                    "static HostOptions init(std::string controlAddress, std::string udpAddress);"],
    "ViewerOptions": ["// The fields that name the host and the screen; every other field takes a fixed value.",
                      "static ViewerOptions init(std::string host, std::uint16_t controlPort, Data trustedHostKey,",
                      "                          ViewerCredential credential, std::int64_t width, std::int64_t height);"],
}


def app_records(decls, side):
    out = [HEADER_NOTE,
           "// The records, enumerations and errors that cross the core interface, as the application\n"
           "// side holds them. Texts compare as canonically equivalent Unicode; see Equality.hpp.\n#pragma once\n\n",
           "#include <cstddef>\n#include <cstdint>\n#include <functional>\n#include <optional>\n#include <string>\n"
           "#include <variant>\n#include <vector>\n\n",
           '#include "OrbenvaileEngine/Equality.hpp"\n\nnamespace OrbenvaileEngine {\n']
    for d in decls:
        out.append("\n")
        if d.is_plain_enum():
            cases = ", ".join(f"{side.case(d, c.name)} = {i + 1}" for i, c in enumerate(d.cases))
            out.append(f"enum class {d.name} : std::int32_t {{ {cases} }};\n")
            out.append(f"void hashInto(Hasher& h, {d.name} v);\n")
            continue
        out.append(f"struct {d.name} {{\n")
        for line in APP_EXTRA_MEMBERS.get(d.name, []):
            out.append(f"    {line}\n")
        if d.kind == "record":
            for f in d.fields:
                out.append(f"    {side.member(f, True)}\n")
        else:
            for c in d.cases:
                name = side.case(d, c.name)
                out.append(f"    struct {name} {{\n")
                for f in c.fields:
                    out.append(f"        {side.member(f, True, nested=True)}\n")
                out.append(f"        bool operator==(const {d.name}::{name}& o) const;\n    }};\n")
            alternatives = ", ".join(side.case(d, c.name) for c in d.cases)
            out.append(f"    std::variant<{alternatives}> value;\n")
        if d.kind == "error":
            out.append("    // The qualified debug text, for example OrbenvaileEngine.EngineError.Io(reason: \"x\").\n"
                       "    std::string description() const;\n")
        out.append(f"    bool operator==(const {d.name}& o) const;\n}};\n")
        out.append(f"void hashInto(Hasher& h, const {d.name}& v);\n")
    out.append("\n}  // namespace OrbenvaileEngine\n\nnamespace std {\n")
    for d in decls:
        out.append(f"template <>\nstruct hash<OrbenvaileEngine::{d.name}> {{\n"
                   f"    size_t operator()(const OrbenvaileEngine::{d.name}& v) const {{ return OrbenvaileEngine::hashValue(v); }}\n}};\n")
    out.append("}  // namespace std\n")
    return "".join(out)


def app_equal_fields(side, fields):
    if not fields:
        return "true"
    return " && ".join(f"interfaceEqual({side.field(f.name)}, o.{side.field(f.name)})" for f in fields)


def app_description_value(side, f):
    if f.type.kind == "String":
        return f"debugText(c.{side.field(f.name)})"
    if f.type.kind == "sequence" and f.type.inner.kind == "String":
        return f"debugText(c.{side.field(f.name)})"
    raise SystemExit(f"an error field of type {f.type.kind} has no description")


def app_records_source(decls, side):
    out = [HEADER_NOTE, '#include "OrbenvaileEngine/Records.hpp"\n\nnamespace OrbenvaileEngine {\n']
    for d in decls:
        out.append("\n")
        if d.is_plain_enum():
            out.append(f"void hashInto(Hasher& h, {d.name} v) {{ h.feed(static_cast<std::uint64_t>(v) - 1); }}\n")
            continue
        if d.kind == "record":
            out.append(f"bool {d.name}::operator==(const {d.name}& o) const {{\n    return {app_equal_fields(side, d.fields)};\n}}\n")
            out.append(f"void hashInto(Hasher& h, const {d.name}& v) {{\n")
            for f in d.fields:
                out.append(f"    hashInto(h, v.{side.field(f.name)});\n")
            out.append("}\n")
            continue
        for c in d.cases:
            name = side.case(d, c.name)
            out.append(f"bool {d.name}::{name}::operator==(const {d.name}::{name}& o) const {{\n"
                       f"    {'(void)o;' if not c.fields else ''}\n    return {app_equal_fields(side, c.fields)};\n}}\n")
        out.append(f"bool {d.name}::operator==(const {d.name}& o) const {{ return value == o.value; }}\n")
        out.append(f"void hashInto(Hasher& h, const {d.name}& v) {{\n    h.feed(static_cast<std::uint64_t>(v.value.index()));\n"
                   "    switch (v.value.index()) {\n")
        for i, c in enumerate(d.cases):
            if c.fields:
                out.append(f"        case {i}: {{\n            const auto& c = std::get<{i}>(v.value);\n")
                for f in c.fields:
                    out.append(f"            hashInto(h, c.{side.field(f.name)});\n")
                out.append("            break;\n        }\n")
        out.append("    }\n}\n")
        if d.kind == "error":
            out.append(f"std::string {d.name}::description() const {{\n"
                       f"    const std::string prefix = \"OrbenvaileEngine.{d.name}.\";\n    switch (value.index()) {{\n")
            for i, c in enumerate(d.cases):
                text = f"prefix + \"{c.name}\""
                if c.fields:
                    parts = " + \", \" + ".join(f"\"{side.field(f.name)}: \" + {app_description_value(side, f)}" for f in c.fields)
                    out.append(f"        case {i}: {{\n            const auto& c = std::get<{i}>(value);\n"
                               f"            return {text} + \"(\" + {parts} + \")\";\n        }}\n")
                else:
                    out.append(f"        case {i}:\n            return {text};\n")
            out.append("    }\n    return prefix;\n}\n")
    out.append("\n}  // namespace OrbenvaileEngine\n")
    return "".join(out)


def app_codecs_header(decls, declared, carried, side):
    out = [HEADER_NOTE, "// Boundary codecs of every record, enumeration and error, and the named codecs of the\n"
           "// optionals and sequences that the records use.\n#pragma once\n\n",
           '#include "OrbenvaileEngine/Codec.hpp"\n#include "OrbenvaileEngine/Records.hpp"\n\nnamespace OrbenvaileEngine {\n']
    for d in decls:
        out.append(f"\nstruct {d.name}Codec : CoreBufferCodec<{d.name}Codec, {d.name}> {{\n"
                   f"    static constexpr std::size_t minSize = {decl_min_size(d, declared)};\n"
                   f"    static {d.name} read(CoreBufferReader& reader);\n"
                   f"    static void write(const {d.name}& value, CoreBufferWriter& writer);\n}};\n"
                   f"template <>\nstruct Codec<{d.name}> : {d.name}Codec {{}};\n")
    out.append("\n")
    for t in all_types(decls, carried):
        if t.kind in ("option", "sequence"):
            out.append(f"using {codec_name(t)}Codec = Codec<{side.cpp(t)}>;\n")
    out.append("\n}  // namespace OrbenvaileEngine\n")
    return "".join(out)


def app_codecs_source(decls, side):
    out = [HEADER_NOTE, '#include "OrbenvaileEngine/RecordCodecs.hpp"\n\n#include <utility>\n\nnamespace OrbenvaileEngine {\n']
    for d in decls:
        out.append(f"\n{d.name} {d.name}Codec::read(CoreBufferReader& reader) {{\n")
        if d.kind == "record":
            out.append(f"    {d.name} v;\n")
            for f in d.fields:
                out.append(f"    v.{side.field(f.name)} = Codec<{side.cpp(f.type)}>::read(reader);\n")
            out.append("    return v;\n}\n")
        elif d.is_plain_enum():
            out.append(f"    const std::int32_t n = readCaseNumber(reader, {len(d.cases)});\n"
                       f"    return static_cast<{d.name}>(n);\n}}\n")
        else:
            out.append(f"    switch (readCaseNumber(reader, {len(d.cases)})) {{\n")
            for i, c in enumerate(d.cases):
                name = side.case(d, c.name)
                out.append(f"        case {i + 1}: {{\n            {d.name}::{name} c{{}};\n")
                for f in c.fields:
                    out.append(f"            c.{side.field(f.name)} = Codec<{side.cpp(f.type)}>::read(reader);\n")
                out.append(f"            return {d.name}{{std::move(c)}};\n        }}\n")
            out.append("    }\n    throw CoreInternalError(CoreInternalError::Case::unexpectedEnumCase);\n}\n")

        out.append(f"\nvoid {d.name}Codec::write(const {d.name}& v, CoreBufferWriter& writer) {{\n")
        if d.kind == "record":
            for f in d.fields:
                out.append(f"    Codec<{side.cpp(f.type)}>::write(v.{side.field(f.name)}, writer);\n")
        elif d.is_plain_enum():
            out.append("    writer.writeUInt32(static_cast<std::uint32_t>(v));\n")
        else:
            out.append("    writer.writeUInt32(static_cast<std::uint32_t>(v.value.index() + 1));\n"
                       "    switch (v.value.index()) {\n")
            for i, c in enumerate(d.cases):
                if c.fields:
                    out.append(f"        case {i}: {{\n            const auto& c = std::get<{i}>(v.value);\n")
                    for f in c.fields:
                        out.append(f"            Codec<{side.cpp(f.type)}>::write(c.{side.field(f.name)}, writer);\n")
                    out.append("            break;\n        }\n")
            out.append("    }\n")
        out.append("}\n")
    out.append("\n}  // namespace OrbenvaileEngine\n")
    return "".join(out)


# --- Contract version and item checksums ------------------------------------------------------


def canonical_type(t, decls, objects):
    """A type's full definition: named types are spelled out field by field, so that any change
    to a record or enumeration that an item carries changes that item's checksum."""
    if t.kind == "option":
        return f"Option<{canonical_type(t.inner, decls, objects)}>"
    if t.kind == "sequence":
        return f"Vec<{canonical_type(t.inner, decls, objects)}>"
    if t.kind != "named":
        return t.kind
    if t.name in objects:
        return f"object {t.name}"
    d = decls[t.name]
    fields = lambda fs: ",".join(f"{f.name}:{canonical_type(f.type, decls, objects)}={f.default}" for f in fs)
    if d.kind == "record":
        return f"record {d.name}{{{fields(d.fields)}}}"
    return f"{d.kind} {d.name}{{" + ";".join(f"{c.name}({fields(c.fields)})" for c in d.cases) + "}"


def item_checksum(item, decls, objects):
    import hashlib
    args = ",".join(f"{a.name}:{canonical_type(a.type, decls, objects)}" for a in item.args)
    result = canonical_type(item.result, decls, objects) if item.result else "()"
    error = canonical_type(Type("named", name=item.error), decls, objects) if item.error else "-"
    awaited = "awaited " if item.awaited else ""
    text = f"{awaited}{item.kind} {item.owner or ''}.{item.name}({args})->{result} throws {error}"
    return int.from_bytes(hashlib.sha256(text.encode("utf-8")).digest()[:2], "big")


def items_header(interface, decls, ns, guard_note):
    if interface.contract is None:
        raise SystemExit("the declaration names no contract version")
    rows = "".join(f'    InterfaceItem{{"{i.entry()}", {item_checksum(i, decls, interface.objects)}}},\n'
                   for i in interface.items)
    return (HEADER_NOTE + guard_note + "#pragma once\n\n#include <array>\n#include <cstdint>\n#include <string_view>\n\n"
            f"namespace {ns} {{\n\n"
            f"inline constexpr std::uint32_t kContractVersion = {interface.contract};\n\n"
            "// One checksum per constructor, method and free function, named by its checksum entry.\n"
            "struct InterfaceItem {\n    std::string_view entry;\n    std::uint16_t checksum;\n};\n\n"
            f"inline constexpr std::array<InterfaceItem, {len(interface.items)}> kInterfaceItems{{{{\n{rows}}}}};\n\n"
            f"}}  // namespace {ns}\n")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("core", "app"):
        raise SystemExit(__doc__)
    which, source, out_dir = sys.argv[1:]
    interface = Interface()
    declared, carried = parse(source, interface)
    interface.decls = declared
    decls = in_dependency_order(declared)
    import entries  # imports this module's helpers in turn
    shapes = entries.Shapes(interface)
    if which == "core":
        side = Side(app=False)
        write_if_changed(f"{out_dir}/include/orbenvaile/model/records.hpp", core_records(decls, side))
        write_if_changed(f"{out_dir}/include/orbenvaile/model/record_codecs.hpp", core_codecs_header(decls, declared))
        write_if_changed(f"{out_dir}/src/record_codecs.cpp", core_codecs_source(decls, side))
        write_if_changed(f"{out_dir}/include/orbenvaile/model/interface_items.hpp",
                         items_header(interface, declared, "orbenvaile::model",
                                      "// The interface's contract version and the checksums of its items, core side.\n"))
        write_if_changed(f"{out_dir}/include/orbenvaile/model/record_builders.hpp",
                         core_builders_header(decls, carried, side))
        write_if_changed(f"{out_dir}/src/core_entries.cpp", entries.core_entries(interface, shapes, side))
        # The C header of the entries belongs to the boundary header, not to either side.
        write_if_changed(f"{out_dir}/c/orbenvaile_core_entries.h", entries.c_header(interface, shapes))
    else:
        side = Side(app=True)
        write_if_changed(f"{out_dir}/include/OrbenvaileEngine/Records.hpp", app_records(decls, side))
        write_if_changed(f"{out_dir}/include/OrbenvaileEngine/RecordCodecs.hpp", app_codecs_header(decls, declared, carried, side))
        write_if_changed(f"{out_dir}/src/Records.cpp", app_records_source(decls, side))
        write_if_changed(f"{out_dir}/src/RecordCodecs.cpp", app_codecs_source(decls, side))
        write_if_changed(f"{out_dir}/include/OrbenvaileEngine/InterfaceItems.hpp",
                         items_header(interface, declared, "OrbenvaileEngine",
                                      "// The contract version and item checksums the application side was built with.\n"))
        write_if_changed(f"{out_dir}/include/OrbenvaileEngine/CoreObjects.hpp", entries.app_objects_header(interface, shapes, side))
        write_if_changed(f"{out_dir}/src/CoreObjects.cpp", entries.app_objects_source(interface, shapes, side))
        write_if_changed(f"{out_dir}/src/CoreTables.cpp", entries.app_tables_source(interface, shapes, side))


if __name__ == "__main__":
    main()
