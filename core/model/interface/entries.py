"""The C entries of the interface's items, generated from the same declaration as the records:
the C header that both sides include, the core's exported entries, and the application side's
object classes, callback wrappers, callback tables and free functions."""

from generate import HEADER_NOTE, Type, lower_camel

C_NUMBERS = {"u8": "uint8_t", "u16": "uint16_t", "u32": "uint32_t", "u64": "uint64_t", "i32": "int32_t",
             "i64": "int64_t", "f64": "double", "bool": "int8_t"}

# C++ names that an item's own name cannot take.
RENAMED = {"delete": "remove", "new": "create"}

# Arguments that hold a password or a key: wiped on both sides before their buffers are freed.
SECRET_ARGS = {"password", "scalar"}
# Interfaces whose every value is a secret (what a secret store keeps).
SECRET_INTERFACES = {"SecretStore"}

# Operations without a declared error whose every failure on the application side gives this answer
# and a log line instead of stopping the application: they judge what a remote peer sent.
FAILS_CLOSED = {
    ("AccountEngine", "verify_account"): "AccountDecision{AccountDecision::refused{AccountRefusal::refused}}",
}

# The future entries' kind for an awaited result's C type.
FUTURE_KINDS = {"uint8_t": "u8", "int8_t": "i8", "uint16_t": "u16", "uint32_t": "u32", "int32_t": "i32",
                "uint64_t": "u64", "int64_t": "i64", "double": "f64", "CoreBuffer": "buffer", "void": "void"}


class Shapes:
    """What each declared name is: a core object, a callback interface or a record type."""

    def __init__(self, interface):
        self.objects = set(interface.core_objects)
        self.callbacks = set(interface.callbacks)

    def is_object(self, t):
        return t.kind == "named" and t.name in self.objects

    def is_callback(self, t):
        return t.kind == "named" and t.name in self.callbacks

    def is_handle(self, t):
        return self.is_object(t) or self.is_callback(t)

    def is_optional_callback(self, t):
        return t.kind == "option" and self.is_callback(t.inner)

    def c_type(self, t):
        if t.kind in C_NUMBERS:
            return C_NUMBERS[t.kind]
        if self.is_handle(t):
            return "uint64_t"
        return "CoreBuffer"


def param(name):
    """An argument's name on the application side."""
    return lower_camel(name)


def entry_name(item):
    owner = f"{item.owner.lower()}_" if item.owner else ""
    kind = {"func": "func", "constructor": "constructor", "method": "method"}[item.kind]
    return f"orbenvaile_client_fn_{kind}_{owner}{item.name}"


def cpp_name(name):
    return RENAMED.get(name, name)


def c_params(item, shapes):
    params = []
    if item.kind == "method":
        params.append("uint64_t handle")
    params += [f"{shapes.c_type(a.type)} {a.name}" for a in item.args]
    # An awaited method reports every failure through its future.
    if not item.awaited:
        params.append("CoreCallStatus *status")
    return ", ".join(params) if params else "void"


def c_result(item, shapes):
    if item.kind == "constructor" or item.awaited:
        return "uint64_t"
    return shapes.c_type(item.result) if item.result else "void"


def future_raw(item, shapes):
    """The C type that an awaited method's future completes with."""
    return shapes.c_type(item.result) if item.result else "void"


def future_kind(item, shapes):
    return FUTURE_KINDS[future_raw(item, shapes)]


def c_header(interface, shapes):
    out = [HEADER_NOTE, "/* The entries of every constructor, method and free function of the core interface, the callback\n"
           " * tables and the checksum entries. Included by orbenvaile_core.h. */\n"
           "#ifndef ORBENVAILE_CORE_ENTRIES_H\n#define ORBENVAILE_CORE_ENTRIES_H\n\n"
           "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n"]
    out.append(f"#define ORBENVAILE_CORE_CONTRACT_VERSION {interface.contract}u\n\n")
    for cb in interface.callbacks:
        low = cb.lower()
        out.append(f"/* The application's table for {cb}: free, clone, then one entry per method. */\n"
                   f"typedef struct CoreVTable{cb} {{\n"
                   "    void (*coreFree)(uint64_t handle);\n    uint64_t (*coreClone)(uint64_t handle);\n")
        for item in interface.items:
            if item.owner == cb and item.kind == "method":
                args = "".join(f", {shapes.c_type(a.type)} {a.name}" for a in item.args)
                result = f"{shapes.c_type(item.result)} *result" if item.result else "void *result"
                out.append(f"    void (*{cpp_name(item.name)})(uint64_t handle{args}, {result}, CoreCallStatus *status);\n")
        out.append(f"}} CoreVTable{cb};\n"
                   f"void orbenvaile_client_fn_init_callback_vtable_{low}(const CoreVTable{cb} *vtable);\n\n")
    for name in interface.core_objects + interface.callbacks:
        low = name.lower()
        out.append(f"uint64_t orbenvaile_client_fn_clone_{low}(uint64_t handle, CoreCallStatus *status);\n"
                   f"void orbenvaile_client_fn_free_{low}(uint64_t handle, CoreCallStatus *status);\n")
    out.append("\n")
    for item in interface.items:
        out.append(f"{c_result(item, shapes)} {entry_name(item)}({c_params(item, shapes)});\n")
    out.append("\nuint32_t orbenvaile_client_core_contract_version(void);\n")
    for item in interface.items:
        out.append(f"uint16_t {item.entry()}(void);\n")
    out.append("\n#ifdef __cplusplus\n}\n#endif\n\n#endif\n")
    return "".join(out)


# --- Core side ------------------------------------------------------------------------------


def convert(t, shapes, forms):
    """The form that `forms` gives for a type's kind: number, bool, object, callback,
    optional_callback, string or other (every compound value)."""
    if t.kind in C_NUMBERS and t.kind != "bool":
        kind = "number"
    elif t.kind == "bool":
        kind = "bool"
    elif shapes.is_object(t):
        kind = "object"
    elif shapes.is_callback(t):
        kind = "callback"
    elif shapes.is_optional_callback(t):
        kind = "optional_callback"
    elif t.kind == "String":
        kind = "string"
    else:
        kind = "other"
    return forms[kind](t)


def is_secret(item, a):
    return a.name in SECRET_ARGS or (item.owner in SECRET_INTERFACES and a.type.kind in ("String", "bytes") and a.name != "name")


def core_arg(a, shapes, side, secret=False):
    n = a.name
    return convert(a.type, shapes, {
        "number": lambda t: n,
        "bool": lambda t: f"B::bool_arg({n}, \"{n}\")",
        "callback": lambda t: f"B::receive<bound::{t.name}>({n})",
        "optional_callback": lambda t: f"B::receive_optional<bound::{t.inner.name}>({n}, \"{n}\")",
        "string": lambda t: f"B::{'secret_text_arg' if secret else 'text_arg'}({n}, \"{n}\")",
        "other": lambda t: f"B::secret_bytes_arg({n}, \"{n}\")" if secret else f"B::arg<{side.cpp(t)}>({n}, \"{n}\")",
    })


def core_lower(t, shapes, side, value):
    return convert(t, shapes, {
        "number": lambda t: value,
        "bool": lambda t: f"static_cast<int8_t>({value} ? 1 : 0)",
        "object": lambda t: f"B::give_object<bound::{t.name}>({value})",
        "callback": lambda t: f"B::give_out<bound::{t.name}>({value})",
        "optional_callback": lambda t: f"B::give_out_optional<bound::{t.inner.name}>({value})",
        "string": lambda t: f"::orbenvaile::model::lower_string({value})",
        "other": lambda t: f"::orbenvaile::model::lower<{side.cpp(t)}>({value})",
    })


def core_entries(interface, shapes, side):
    out = [HEADER_NOTE, "// The core's exported entries, one per item of the interface.\n",
           '#include "orbenvaile/client/boundary/bound.hpp"\n\n',
           "namespace B = ::orbenvaile::client::boundary;\nnamespace bound = ::orbenvaile::client::boundary::bound;\n\n",
           f"extern \"C\" uint32_t orbenvaile_client_core_contract_version(void) {{ return {interface.contract}; }}\n\n"]
    from generate import item_checksum
    for item in interface.items:
        out.append(f"extern \"C\" uint16_t {item.entry()}(void) {{ return {item_checksum(item, interface.decls, interface.objects)}; }}\n")
    out.append("\n")
    for name in interface.core_objects + interface.callbacks:
        low = name.lower()
        out.append(f"extern \"C\" uint64_t orbenvaile_client_fn_clone_{low}(uint64_t handle, CoreCallStatus *status) {{\n"
                   f"    return B::run<uint64_t>(status, [&] {{ return B::clone<bound::{name}>(handle); }});\n}}\n"
                   f"extern \"C\" void orbenvaile_client_fn_free_{low}(uint64_t handle, CoreCallStatus *status) {{\n"
                   f"    B::run<void>(status, [&] {{ B::release<bound::{name}>(handle); }});\n}}\n")
    for cb in interface.callbacks:
        out.append(f"extern \"C\" void orbenvaile_client_fn_init_callback_vtable_{cb.lower()}(const CoreVTable{cb} *vtable) {{\n"
                   f"    B::register_table(vtable);\n}}\n")
    out.append("\n")
    for item in interface.items:
        if item.awaited:
            out.append(core_awaited_entry(item, shapes, side))
            continue
        result = c_result(item, shapes)
        out.append(f"extern \"C\" {result} {entry_name(item)}({c_params(item, shapes)}) {{\n"
                   f"    return B::run<{result}>(status, [&]() -> {result} {{\n")
        buffers = [f"&{a.name}" for a in item.args if shapes.c_type(a.type) == "CoreBuffer"]
        if buffers:
            out.append(f"        B::EntryBuffers owned{{{', '.join(buffers)}}};\n")
        if item.kind == "method":
            out.append(f"        const auto self = B::take<bound::{item.owner}>(handle);\n")
        # Callback objects first: they hold references that must be given back even when a later
        # argument cannot be read.
        order = sorted(range(len(item.args)), key=lambda i: not (shapes.is_callback(item.args[i].type) or
                                                                 shapes.is_optional_callback(item.args[i].type)))
        for i in order:
            out.append(f"        auto a{i} = {core_arg(item.args[i], shapes, side, is_secret(item, item.args[i]))};\n")
        # A secret is lent as a view and wiped when the entry ends.
        def pass_arg(i, a):
            if not is_secret(item, a):
                return f"std::move(a{i})"
            # An object's method that keeps the text takes it over, and wipes it itself.
            if item.kind == "method" and a.type.kind == "String" and item.owner not in SECRET_INTERFACES:
                return f"std::move(a{i}).take()"
            return f"a{i}.view()"
        args = ", ".join(pass_arg(i, a) for i, a in enumerate(item.args))
        if item.kind == "method":
            call = f"self->{cpp_name(item.name)}({args})"
        elif item.kind == "constructor":
            call = f"bound::{item.owner}::{cpp_name(item.name)}({args})"
        else:
            call = f"bound::{item.name}({args})"
        result_type = Type("named", name=item.owner) if item.kind == "constructor" else item.result
        if item.error:
            out.append(f"        auto r = {call};\n"
                       f"        if (!r) {{\n            B::fail(status, r.error());\n            return B::nothing<{result}>();\n        }}\n")
            if result_type:
                out.append(f"        return {core_lower(result_type, shapes, side, 'std::move(r).value()')};\n")
            else:
                out.append("        return;\n")
        elif result_type:
            out.append(f"        return {core_lower(result_type, shapes, side, call)};\n")
        else:
            out.append(f"        {call};\n")
        out.append("    });\n}\n\n")
    return "".join(out)


def core_awaited_entry(item, shapes, side):
    """An awaited method's entry: the arguments are lifted at the call (a failure is kept for the
    first poll), the work starts at the first poll, and the future completes when it ends."""
    raw = future_raw(item, shapes)
    out = [f"extern \"C\" uint64_t {entry_name(item)}({c_params(item, shapes)}) {{\n"
           f"    return B::awaited<{raw}>(\n        [&] {{\n"]
    buffers = [f"&{a.name}" for a in item.args if shapes.c_type(a.type) == "CoreBuffer"]
    if buffers:
        out.append(f"            B::EntryBuffers owned{{{', '.join(buffers)}}};\n")
    out.append(f"            auto self = B::take<bound::{item.owner}>(handle);\n")
    for i, a in enumerate(item.args):
        out.append(f"            auto a{i} = {core_arg(a, shapes, side)};\n")
    captures = "".join(f", a{i} = std::move(a{i})" for i in range(len(item.args)))
    args = ", ".join(f"std::move(a{i})" for i in range(len(item.args)))
    out.append(f"            return [self = std::move(self){captures}]() mutable {{ return self->{cpp_name(item.name)}({args}); }};\n"
               "        },\n")
    if item.result:
        out.append(f"        [](auto value) {{ return {core_lower(item.result, shapes, side, 'std::move(value)')}; }});\n}}\n\n")
    else:
        out.append("        B::NoResult{});\n}\n\n")
    return "".join(out)


# --- Application side -----------------------------------------------------------------------


def app_type(t, shapes, side):
    if shapes.is_handle(t):
        return f"std::shared_ptr<{t.name}>"
    if shapes.is_optional_callback(t):
        return f"std::shared_ptr<{t.inner.name}>"  # null for none
    return side.cpp(t)


def app_param(a, shapes, side):
    t = a.type
    typ = app_type(t, shapes, side)
    if t.kind in C_NUMBERS:
        return f"{typ} {param(a.name)}"
    return f"const {typ}& {param(a.name)}"


def app_lower(a, shapes, side, secret=False):
    n = param(a.name)
    return convert(a.type, shapes, {
        "number": lambda t: n,
        "bool": lambda t: f"BoolCodec::lower({n})",
        "callback": lambda t: f"lowerCallback<{t.name}>({n})",
        "optional_callback": lambda t: f"lowerOptionalCallback<{t.inner.name}>({n})",
        "string": lambda t: f"StringCodec::lower({n})",
        "other": lambda t: f"lowerSecret<{side.cpp(t)}>({n})" if secret else f"Codec<{side.cpp(t)}>::lower({n})",
    })


def app_lift(t, shapes, side, value, secret=False):
    return convert(t, shapes, {
        "number": lambda t: value,
        "bool": lambda t: f"BoolCodec::lift({value})",
        "object": lambda t: f"std::make_shared<{t.name}>({t.name}::UnsafeFromHandle{{}}, {value})",
        "callback": lambda t: f"liftCallback<{t.name}>({value})",
        "optional_callback": lambda t: f"liftOptionalCallback<{t.inner.name}>({value})",
        "string": lambda t: f"StringCodec::lift({value})",
        "other": lambda t: f"liftSecret<{side.cpp(t)}>({value})" if secret else f"Codec<{side.cpp(t)}>::lift({value})",
    })


def app_method_name(item, side):
    return lower_camel(cpp_name(item.name))


def app_result(item, shapes, side):
    if item.kind == "constructor":
        return f"std::shared_ptr<{item.owner}>"
    return app_type(item.result, shapes, side) if item.result else "void"


def app_signature(item, shapes, side, qualifier=""):
    params = ", ".join(app_param(a, shapes, side) for a in item.args)
    return f"{app_result(item, shapes, side)} {qualifier}{app_method_name(item, side)}({params})"


def app_body(item, shapes, side, owner_class):
    """The crossing of one item: the initialisation check, the clone of the handle, the lowered
    arguments in order, the entry under a fresh status, the status check and the lifted result."""
    result = app_result(item, shapes, side)
    place = f"{owner_class}.{app_method_name(item, side)}" if owner_class else app_method_name(item, side)
    lines = ["coreEnsureOrbenvaileClientInitialized();"]
    call_args = []
    if item.kind == "method":
        lines.append("const std::uint64_t self = coreCloneHandle();")
        call_args.append("self")
    for i, a in enumerate(item.args):
        lines.append(f"auto a{i} = {app_lower(a, shapes, side, is_secret(item, a))};")
        call_args.append(f"a{i}")
    call_args.append("&status")
    lines.append("CoreCallStatus status = coreCallStatus();")
    call = f"{entry_name(item)}({', '.join(call_args)})"
    result_type = Type("named", name=item.owner) if item.kind == "constructor" else item.result
    check = f"coreCheckCallStatus<{item.error}>(status);" if item.error else "coreCheckCallStatus(status);"
    if result_type:
        secret = item.owner in SECRET_INTERFACES
        lines += [f"auto r = {call};", check, f"return {app_lift(result_type, shapes, side, 'r', secret)};"]
    else:
        lines += [f"{call};", check]
    inner = "".join(f"        {l}\n" for l in lines)
    if item.error:
        return f"{{\n    return [&]() -> {result} {{\n{inner}    }}();\n}}\n"
    return f"{{\n    return coreCallDeclaringNoError<{result}>(\"{place}\", [&]() -> {result} {{\n{inner}    }});\n}}\n"


def app_awaited_body(item, shapes, side, owner_class):
    """An awaited operation: the entry gives a future, which is polled until ready, completed once
    and freed once (coreAwait); the completion's status is checked and the result lifted."""
    result = app_result(item, shapes, side)
    place = f"{owner_class}.{app_method_name(item, side)}"
    raw = future_raw(item, shapes)
    kind = future_kind(item, shapes)
    lines = ["coreEnsureOrbenvaileClientInitialized();", "const std::uint64_t self = coreCloneHandle();"]
    call_args = ["self"]
    for i, a in enumerate(item.args):
        lines.append(f"auto a{i} = {app_lower(a, shapes, side, is_secret(item, a))};")
        call_args.append(f"a{i}")
    lines.append(f"const std::uint64_t future = {entry_name(item)}({', '.join(call_args)});")
    lines.append(f"const CoreFutureEntries<{raw}> entries{{orbenvaile_client_future_poll_{kind}, "
                 f"orbenvaile_client_future_complete_{kind}, orbenvaile_client_future_free_{kind}}};")
    params = "CoreCallStatus& status" + (f", {raw} r" if raw != "void" else "")
    fallback = FAILS_CLOSED.get((item.owner, item.name))
    finish = []
    if fallback:
        finish.append("if (!coreStatusSucceeded(status, \"" + place + "\")) return " + fallback + ";")
    finish.append(f"coreCheckCallStatus<{item.error}>(status);" if item.error else "coreCheckCallStatus(status);")
    if item.result:
        finish.append(f"return {app_lift(item.result, shapes, side, 'r')};")
    body = "".join(f"            {l}\n" for l in finish)
    lines.append(f"return coreAwait<{result}, {raw}>(future, entries, [&]({params}) -> {result} {{\n{body}        }});")
    inner = "".join(f"        {l}\n" for l in lines)
    if item.error:
        return f"{{\n    return [&]() -> {result} {{\n{inner}    }}();\n}}\n"
    if fallback:
        return (f"{{\n    return coreCallFailingClosed<{result}>(\"{place}\", [] {{ return {fallback}; }}, "
                f"[&]() -> {result} {{\n{inner}    }});\n}}\n")
    return f"{{\n    return coreCallDeclaringNoError<{result}>(\"{place}\", [&]() -> {result} {{\n{inner}    }});\n}}\n"


def throws_note(item):
    return f"    // Throws {item.error}.\n" if item.error else ""


def app_objects_header(interface, shapes, side):
    out = [HEADER_NOTE, "// The core's objects as the application holds them, the callback interfaces with the wrappers of\n"
           "// core-made implementations, and the free functions. Each operation crosses the C interface.\n"
           "#pragma once\n\n#include <cstdint>\n#include <memory>\n#include <optional>\n#include <string>\n#include <vector>\n\n"
           '#include "OrbenvaileEngine/CoreHandle.hpp"\n#include "OrbenvaileEngine/Records.hpp"\n\nnamespace OrbenvaileEngine {\n\n']
    for name in interface.core_objects + interface.callbacks:
        out.append(f"class {name};\n")
    out.append("\n")
    for cb in interface.callbacks:
        out.append(f"// Implemented by the application's own objects, or by {cb}Impl for one the core made.\n"
                   f"class {cb} {{\npublic:\n    virtual ~{cb}() = default;\n")
        for item in interface.items:
            if item.owner == cb:
                out.append(f"{throws_note(item)}    virtual {app_signature(item, shapes, side)} = 0;\n")
        out.append("};\n\n")
        out.append(f"// A {cb} that the core made, held by its core handle.\n"
                   f"class {cb}Impl final : public {cb}, public CoreMadeObject {{\npublic:\n"
                   f"    explicit {cb}Impl(std::uint64_t handle) : handle_(handle) {{}}\n    ~{cb}Impl() override;\n"
                   f"    {cb}Impl(const {cb}Impl&) = delete;\n    {cb}Impl& operator=(const {cb}Impl&) = delete;\n"
                   "    std::uint64_t handle() const { return handle_; }\n    std::uint64_t coreCloneHandle() const override;\n")
        for item in interface.items:
            if item.owner == cb:
                out.append(f"    {app_signature(item, shapes, side)} override;\n")
        out.append("\nprivate:\n    const std::uint64_t handle_;\n};\n"
                   f"template <>\nstruct CoreImplOf<{cb}> {{\n    using type = {cb}Impl;\n}};\n\n")
    for obj in interface.core_objects:
        out.append(f"// The operations of {obj}, which a stand-in may implement instead of the core.\n"
                   f"class {obj}Protocol {{\npublic:\n    virtual ~{obj}Protocol() = default;\n")
        for item in interface.items:
            if item.owner == obj and item.kind == "method":
                out.append(f"{throws_note(item)}    virtual {app_signature(item, shapes, side)} = 0;\n")
        out.append("};\n\n")
        out.append(f"// Holds one reference to the core's {obj}; each operation passes a fresh clone of it.\n"
                   f"class {obj} : public {obj}Protocol {{\npublic:\n"
                   "    struct UnsafeFromHandle {};\n    struct NoHandle {};\n"
                   "    // Takes over the reference that `handle` stands for.\n"
                   f"    {obj}(UnsafeFromHandle, std::uint64_t handle) : handle_(handle) {{}}\n"
                   "    // No core object: for a stand-in that replaces every operation.\n"
                   f"    explicit {obj}(NoHandle) : handle_(0) {{}}\n"
                   f"    ~{obj}() override;\n    {obj}(const {obj}&) = delete;\n    {obj}& operator=(const {obj}&) = delete;\n\n"
                   "    std::uint64_t handle() const { return handle_; }\n    std::uint64_t coreCloneHandle() const;\n\n")
        for item in interface.items:
            if item.owner == obj and item.kind == "constructor":
                out.append(f"{throws_note(item)}    static {app_signature(item, shapes, side)};\n")
        out.append("\n")
        for item in interface.items:
            if item.owner == obj and item.kind == "method":
                out.append(f"    {app_signature(item, shapes, side)} override;\n")
        out.append("\nprivate:\n    const std::uint64_t handle_;\n};\n\n")
    out.append("// The free functions.\n")
    for item in interface.items:
        if item.kind == "func":
            out.append(f"{throws_note(item).strip()}\n" if item.error else "")
            out.append(f"{app_signature(item, shapes, side)};\n")
    out.append("\n}  // namespace OrbenvaileEngine\n")
    return "".join(out)


def app_objects_source(interface, shapes, side):
    out = [HEADER_NOTE, '#include "OrbenvaileEngine/CoreObjects.hpp"\n\n#include "OrbenvaileEngine/CoreAwait.hpp"\n'
           '#include "OrbenvaileEngine/CoreRuntime.hpp"\n\nnamespace OrbenvaileEngine {\n\n']
    for name in interface.callbacks + interface.core_objects:
        low = name.lower()
        cls = f"{name}Impl" if name in interface.callbacks else name
        out.append(f"{cls}::~{cls}() {{ coreFreeHandle(handle_, orbenvaile_client_fn_free_{low}); }}\n"
                   f"std::uint64_t {cls}::coreCloneHandle() const {{ return coreCloneHandleWith(handle_, orbenvaile_client_fn_clone_{low}); }}\n\n")
    for item in interface.items:
        if item.kind == "func":
            out.append(app_signature(item, shapes, side) + " " + app_body(item, shapes, side, None) + "\n")
        elif item.owner in interface.callbacks:
            out.append(app_signature(item, shapes, side, f"{item.owner}Impl::") + " " +
                       app_body(item, shapes, side, item.owner) + "\n")
        else:
            owner = f"{item.owner}::"
            body = app_awaited_body if item.awaited else app_body
            out.append(app_signature(item, shapes, side, owner) + " " + body(item, shapes, side, item.owner) + "\n")
    out.append("}  // namespace OrbenvaileEngine\n")
    return "".join(out)


def app_tables_source(interface, shapes, side):
    """The callback tables: one C entry per slot, reaching the application's object through the
    interface's handle map; and the list of checksum entries the initialisation check calls."""
    out = [HEADER_NOTE, '#include "OrbenvaileEngine/CoreObjects.hpp"\n#include "OrbenvaileEngine/CoreRuntime.hpp"\n'
           '#include "OrbenvaileEngine/InterfaceItems.hpp"\n\nnamespace OrbenvaileEngine {\nnamespace {\n\n']
    for cb in interface.callbacks:
        low = cb.lower()
        out.append(f"void {low}_free(uint64_t handle) {{ callbackFree<{cb}>(\"{cb}\", handle); }}\n"
                   f"uint64_t {low}_clone(uint64_t handle) {{ return callbackClone<{cb}>(\"{cb}\", handle); }}\n")
        for item in interface.items:
            if item.owner != cb:
                continue
            params = "".join(f", {shapes.c_type(a.type)} {a.name}" for a in item.args)
            result = f"{shapes.c_type(item.result)}* result" if item.result else "void*"
            out.append(f"void {low}_{item.name}(uint64_t handle{params}, {result}, CoreCallStatus* status) {{\n")
            buffers = [a.name for a in item.args if shapes.c_type(a.type) == "CoreBuffer"]
            error = item.error or "void"
            out.append(f"    callbackMethod<{cb}, {error}>(status, handle, {{{', '.join(buffers)}}}, [&](const std::shared_ptr<{cb}>& self) {{\n")
            call_args = []
            for a in item.args:
                n = a.name
                secret = "true" if is_secret(item, a) else "false"
                if shapes.c_type(a.type) == "CoreBuffer":
                    kind = "String" if a.type.kind == "String" else None
                    codec = "StringCodec" if kind else f"Codec<{side.cpp(a.type)}>"
                    out.append(f"        auto a_{n} = liftInPlace<{codec}>({n}, {secret});\n")
                elif a.type.kind == "bool":
                    out.append(f"        const bool a_{n} = {n} != 0;\n")
                else:
                    out.append(f"        const auto a_{n} = {n};\n")
                call_args.append(f"a_{n}")
            call = f"self->{app_method_name(item, side)}({', '.join(call_args)})"
            if item.result:
                lower = "lowerSecret" if cb in SECRET_INTERFACES else f"Codec<{side.cpp(item.result)}>::lower"
                out.append(f"        *result = {lower}({call});\n")
            else:
                out.append(f"        {call};\n")
            out.append("    });\n}\n")
        out.append(f"\nconst CoreVTable{cb} k{cb}Table{{{low}_free, {low}_clone")
        for item in interface.items:
            if item.owner == cb:
                out.append(f", {low}_{item.name}")
        out.append("};\n\n")
    out.append("}  // namespace\n\n"
               "const std::vector<CallbackTableRegistration>& callbackTableRegistrations() {\n"
               "    static const std::vector<CallbackTableRegistration> registrations{\n")
    for cb in interface.callbacks:
        out.append(f"        {{\"{cb}\", [] {{ orbenvaile_client_fn_init_callback_vtable_{cb.lower()}(&k{cb}Table); }}}},\n")
    out.append("    };\n    return registrations;\n}\n\nconst std::vector<ChecksumEntry>& checksumEntries() {\n    static const std::vector<ChecksumEntry> entries{\n")
    for item in interface.items:
        out.append(f"        {{\"{item.entry()}\", &{item.entry()}}},\n")
    out.append("    };\n    return entries;\n}\n\n}  // namespace OrbenvaileEngine\n")
    return "".join(out)
