/*
 * Boots the embedded Lisp (ECL), runs Lisp functions from C++ so that errors and non-local exits
 * come back as plain data, and converts strings both ways. The Runtime constructor must finish
 * first: it sets the catch tag and condition type that call relies on. The named, textual and
 * module-loading entry points build an argument list and hand it to call, which fills an Outcome.
 * A failed Outcome's condition can go to report, which calls back into Lisp through the same path.
 * Objects held in statics are registered with keep, since the collector would otherwise miss them.
 */
#include "bridge.hpp"

#include <csignal>
#include <cstdio>

namespace mivo::lisp {

namespace {

// Lisp objects kept by C++ must be registered roots: C++ statics are not
// scanned by the collector.
cl_object abort_tag = ECL_NIL;
cl_object serious_condition = ECL_NIL;

// The debugger hooks throw the condition to the innermost contained call, so
// nothing ever waits at a debugger prompt on the console.
constexpr const char* kDebuggerHooks =
    "(let ((hook (lambda (condition hook)"
    "              (declare (ignore hook))"
    "              (throw :mivo-contained-call condition))))"
    "  (setf ext:*invoke-debugger-hook* hook"
    "        *debugger-hook* hook))";

// ECL has two string representations, base strings with one byte per character and extended
// strings with wide characters, and Lisp code may hand over either.
bool is_string(cl_object value) {
    const auto type = ecl_t_of(value);
    return type == t_base_string || type == t_string;
}

// The fill pointer, not the allocated size, is the length, so characters past it in an adjustable
// string are left out.
cl_index string_length(cl_object string) {
    return ecl_t_of(string) == t_base_string ? string->base_string.fillp : string->string.fillp;
}

// The index is not checked here: callers keep it below string_length.
ecl_character char_at(cl_object string, cl_index index) {
    return ecl_t_of(string) == t_base_string ? string->base_string.self[index]
                                             : string->string.self[index];
}

// For example U+20AC falls in the three-byte range: 0x20AC >> 12 is 2, giving E2, the middle six
// bits give 82 and the last six AC.
void append_utf8(std::string& out, ecl_character c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at TEXT[I], advancing I; invalid input gives
// U+FFFD for one byte.
ecl_character next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // A length still 0 after the tests marks a byte that cannot lead a sequence: a continuation
    // byte (80 to BF) or F8 and above.
    int length = 0;
    ecl_character code = 0;
    ecl_character minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    }
    // This comes before the loop so that byte(i + k) stays inside the text. A text ending in E2 82
    // yields two U+FFFD, one for each byte.
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, so C0 gives U+FFFD and
    // the next call starts at 80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return code;
}

}  // namespace

Runtime::Runtime(int argc, char** argv) {
    // The server handles SIGPIPE as EPIPE; Ctrl-C ends the process at once
    // instead of entering the debugger while C++ waits for connections.
    ecl_set_option(ECL_OPT_TRAP_SIGPIPE, 0);
    // The options are set before cl_boot because ECL reads them while booting.
    ecl_set_option(ECL_OPT_TRAP_SIGINT, 0);
    // The frame stack must overflow with a catchable condition before the
    // C stack does, never silently.
    ecl_set_option(ECL_OPT_FRAME_STACK_SIZE, 1 << 16);
    ecl_set_option(ECL_OPT_BIND_STACK_SIZE, 1 << 16);
    cl_boot(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // These two come before eval_text, which goes through call and so already needs the tag and
    // the condition type.
    keep(abort_tag, ecl_make_keyword("MIVO-CONTAINED-CALL"));
    keep(serious_condition, ecl_make_symbol("SERIOUS-CONDITION", "CL"));
    eval_text(kDebuggerHooks);
}

// The flush evaluates Lisp code, so it has to come before the shutdown.
Runtime::~Runtime() {
    flush_console();
    cl_shutdown();
}

// Three nested barriers sort the ways a call can end: the innermost handler takes serious
// conditions, the catch on abort_tag takes what the debugger hooks throw, and the outer one stops
// any other unwind. The results are volatile because the barriers return by longjmp, after which
// ordinary locals changed since setjmp would have indeterminate values.
Outcome call(cl_object function, cl_object arguments) {
    const cl_env_ptr env = ecl_process_env();
    volatile bool ok = false;
    volatile cl_object value = ECL_NIL;
    volatile cl_object second_value = ECL_NIL;
    volatile cl_object condition = ECL_NIL;
    ECL_CATCH_ALL_BEGIN(env) {
        ECL_CATCH_BEGIN(env, abort_tag) {
            ECL_HANDLER_CASE_BEGIN(env, ecl_list1(serious_condition)) {
                value = cl_apply(2, function, arguments);
                // Read at once, because the next Lisp call may overwrite the values in the
                // environment. Without a second value it is NIL.
                second_value = env->nvalues > 1 ? env->values[1] : ECL_NIL;
                ok = true;
            }
            ECL_HANDLER_CASE(1, caught) {
                condition = caught;
            }
            ECL_HANDLER_CASE_END;
        }
        ECL_CATCH_END;
        // Neither a normal return nor the handler got here, so the tag was thrown to, and the
        // thrown object is the first value.
        if (!ok && condition == ECL_NIL) {
            condition = env->values[0];  // thrown by a debugger hook
        }
    }
    // An unwind to some outer target skips the test above, so the condition stays NIL, which
    // report words as an abandoned evaluation.
    ECL_CATCH_ALL_IF_CAUGHT {
        ok = false;
    }
    ECL_CATCH_ALL_END;
    Outcome outcome;
    outcome.ok = ok;
    outcome.value = ok ? value : ECL_NIL;
    outcome.second_value = ok ? second_value : ECL_NIL;
    outcome.condition = ok ? ECL_NIL : condition;
    env->nvalues = 0;
    return outcome;
}

Outcome call_mivo(const char* name, std::span<const cl_object> arguments) {
    cl_object list = ECL_NIL;
    // Consing from the last argument to the first leaves the list in the order given; no arguments
    // give NIL.
    for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
        list = ecl_cons(*it, list);
    }
    return call(symbol("MIVO", name), list);
}

// Reading happens inside the lambda, and so inside call, which contains a syntax error in TEXT
// like an error of evaluation. The lambda is made on first use and kept; forms after the first in
// TEXT are not read.
Outcome eval_text(std::string_view text) {
    static cl_object eval_string = ECL_NIL;
    if (eval_string == ECL_NIL) {
        keep(eval_string, cl_eval(si_string_to_object(
                              1, ecl_make_constant_base_string(
                                     "(lambda (text) (eval (read-from-string text)))", -1))));
    }
    return call(eval_string, ecl_list1(from_utf8(text)));
}

namespace {
// Gives the init function a Lisp calling convention, so that loading a module runs under the
// barriers of call. It returns no values, so a successful Outcome holds NIL.
cl_object run_init(cl_object init_address) {
    auto* init = reinterpret_cast<void (*)(cl_object)>(ecl_foreign_data_pointer_safe(init_address));
    ecl_init_module(nullptr, init);
    ecl_return0(ecl_process_env());
}
}  // namespace

Outcome init_module(void (*init)(cl_object)) {
    static cl_object runner = ECL_NIL;
    if (runner == ECL_NIL) {
        keep(runner, ecl_make_cfun(reinterpret_cast<cl_objectfn_fixed>(reinterpret_cast<void*>(run_init)),
                                   ECL_NIL, nullptr, 1));
    }
    // The arguments of call are Lisp objects, so the C function pointer travels wrapped as foreign
    // data and run_init unwraps it.
    return call(runner, ecl_list1(ecl_make_foreign_data(ECL_NIL, 0, reinterpret_cast<void*>(init))));
}

// The printing is itself a contained call, so a report method that signals, or a result that is
// not a string, ends in the fixed text at the bottom.
std::string report(cl_object condition) {
    if (condition == ECL_NIL) {
        return "\n;;; The evaluation was abandoned by a non-local exit.";
    }
    const cl_object arguments[] = {condition};
    const Outcome outcome = call_mivo("CONDITION-REPORT", arguments);
    std::string text;
    if (outcome.ok && to_utf8(outcome.value, text)) {
        return text;
    }
    return "\n;;; A condition occurred whose report could not be printed.";
}

// The root is the address of PLACE, not its present value, so PLACE must outlive the Lisp runtime.
void keep(cl_object& place, cl_object value) {
    place = value;
    ecl_register_root(&place);
}

cl_object symbol(const char* package, const char* name) {
    // ECL takes the name first, the reverse of this function's order.
    return ecl_make_symbol(name, package);
}

// Pure ASCII, the empty text included, becomes a compact base string. Other text is decoded twice,
// once to count characters and once to fill; both passes must use the same decoder, or the count
// would not match what is written. C3 A9 counts as one character.
cl_object from_utf8(std::string_view text) {
    bool ascii = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return from_bytes(text);
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        next_code_point(text, i);
    }
    cl_object string = ecl_alloc_simple_extended_string(count);
    std::size_t k = 0;
    for (std::size_t i = 0; i < text.size(); ++k) {
        string->string.self[k] = next_code_point(text, i);
    }
    return string;
}

bool to_utf8(cl_object value, std::string& out) {
    out.clear();
    if (!is_string(value)) {
        return false;
    }
    const cl_index length = string_length(value);
    // One byte per character is the least that UTF-8 needs; other characters make the string grow.
    out.reserve(length);
    for (cl_index i = 0; i < length; ++i) {
        append_utf8(out, char_at(value, i));
    }
    return true;
}

// No decoding takes place: C3 A9 becomes the two characters 195 and 169, and to_bytes turns them
// back into the same bytes.
cl_object from_bytes(std::string_view bytes) {
    cl_object string = ecl_alloc_simple_base_string(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        string->base_string.self[i] = static_cast<ecl_base_char>(bytes[i]);
    }
    return string;
}

bool to_bytes(cl_object value, std::string& out) {
    out.clear();
    if (!is_string(value)) {
        return false;
    }
    const cl_index length = string_length(value);
    out.reserve(length);
    for (cl_index i = 0; i < length; ++i) {
        const ecl_character c = char_at(value, i);
        // Such a character has no single byte. OUT then keeps the bytes before it, so callers must
        // look at the result before using OUT.
        if (c > 0xFF) {
            return false;
        }
        out.push_back(static_cast<char>(c));
    }
    return true;
}

// The variadic flag picks the pointer type the function is cast to, so it must agree with the
// function's real signature. The Outcome of setting the documentation is dropped: a failure there
// leaves the native defined.
void define_natives(std::span<const Native> natives) {
    const cl_object set_documentation = symbol("SI", "SET-DOCUMENTATION");
    const cl_object function_kind = symbol("CL", "FUNCTION");
    for (const Native& native : natives) {
        const cl_object name = symbol("MIVO", native.name);
        if (native.variadic) {
            ecl_def_c_function_va(name, reinterpret_cast<cl_objectfn>(native.function), native.arity);
        } else {
            ecl_def_c_function(name, reinterpret_cast<cl_objectfn_fixed>(native.function), native.arity);
        }
        if (native.documentation != nullptr) {
            call(set_documentation,
                 cl_list(3, name, function_kind, from_utf8(native.documentation)));
        }
    }
}

// Lisp's streams are flushed before C's, so that anything they pass to the stdio buffers goes out
// too.
void flush_console() {
    eval_text("(progn (finish-output *standard-output*) (finish-output *error-output*))");
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace mivo::lisp
