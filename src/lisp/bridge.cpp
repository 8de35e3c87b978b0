/*
 * Starts the embedded ECL and carries calls between C++ and Lisp, so that a Lisp failure reaches
 * C++ as data instead of as a jump across its frames. A call travels as Arg descriptions, which
 * contained_call turns into Lisp objects inside its catching region; it gives an Outcome, which
 * the typed call functions turn into a C++ value or a described Failure. Plain C++ work takes the
 * same path through run_contained. Nothing contained can run until a Runtime has booted ECL and
 * set the four roots. In the other direction, natives are defined as Lisp functions and check
 * their arguments with the check functions.
 */
#include "lisp/bridge.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>

#include <gc/gc.h>

#include "base/text.hpp"

namespace mivo::lisp {

namespace {

// Lisp objects kept by C++ must be registered roots: C++ statics are not
// scanned by the collector.
cl_object abort_tag = ECL_NIL;
cl_object serious_condition = ECL_NIL;
cl_object eval_function = ECL_NIL;
// Holds run_work as a Lisp function of two arguments, so that C++ work can be applied like any
// other function.
cl_object work_runner = ECL_NIL;

// The debugger hooks throw the condition to the innermost contained call, so
// nothing ever waits at a debugger prompt on the console.
constexpr const char* kDebuggerHooks =
    "(let ((hook (lambda (condition hook)"
    "              (declare (ignore hook))"
    "              (throw :mivo-contained-call condition))))"
    "  (setf ext:*invoke-debugger-hook* hook"
    "        *debugger-hook* hook))";

constexpr unsigned kCollectorMarkers = 4;

// Decodes one UTF-8 sequence at TEXT[I], advancing I; invalid input gives
// U+FFFD for one byte.
ecl_character next_character(std::string_view text, std::size_t& i) {
    const char32_t code = text::next_code_point(text, i);
    return code == text::invalid ? 0xFFFD : static_cast<ecl_character>(code);
}

// C++ work run inside a contained call: WORK_ADDRESS and DATA_ADDRESS are
// the integer addresses of a function and of its argument.
cl_object run_work(cl_object work_address, cl_object data_address) {
    // The addresses come as Lisp integers because a contained call passes only Lisp objects; both
    // casts undo those made in run_contained.
    auto* work = reinterpret_cast<void (*)(const void*)>(static_cast<std::intptr_t>(fixint(work_address)));
    work(reinterpret_cast<const void*>(static_cast<std::intptr_t>(fixint(data_address))));
    ecl_return0(ecl_process_env());
}

// Wraps C++ work as a call of the Lisp function in work_runner, so that a condition signalled
// inside it ends in the Outcome. The data is passed by address and the call is synchronous, so a
// local of the caller may be used for it.
Outcome run_contained(void (*work)(const void*), const void* data) {
    return call(object(work_runner),
                {integer(reinterpret_cast<std::intptr_t>(work)), integer(reinterpret_cast<std::intptr_t>(data))});
}

// Must run before the first contained call: contained_call itself reads abort_tag and
// serious_condition, and run_contained and eval_text need the other two. That is why the
// constructor guards this step with a bare catch-all region.
void boot_roots() {
    set_root(abort_tag, ecl_make_keyword("MIVO-CONTAINED-CALL"));
    set_root(serious_condition, ecl_make_symbol("SERIOUS-CONDITION", "CL"));
    set_root(eval_function, ecl_make_symbol("EVAL", "CL"));
    set_root(work_runner, ecl_make_cfun(reinterpret_cast<cl_objectfn_fixed>(reinterpret_cast<void*>(run_work)), ECL_NIL,
                                        nullptr, 2));
}

}  // namespace

Runtime::Runtime(int argc, char** argv) {
    // The server handles SIGPIPE as EPIPE (the listener ignores it); Ctrl-C
    // ends the process at once instead of entering the debugger while C++
    // waits for connections.
    ecl_set_option(ECL_OPT_TRAP_SIGPIPE, 0);
    ecl_set_option(ECL_OPT_TRAP_SIGINT, 0);
    // The frame stack must overflow with a catchable condition before the
    // C stack does, never silently.
    ecl_set_option(ECL_OPT_FRAME_STACK_SIZE, 1 << 16);
    ecl_set_option(ECL_OPT_BIND_STACK_SIZE, 1 << 16);
    // The collector marks with a few threads, not one a core: each batch of
    // objects it hands out wakes every waiting marker, which cost a build in
    // one process about a tenth of its time. GC_MARKERS still decides.
    if (std::getenv("GC_MARKERS") == nullptr) GC_set_markers_count(kCollectorMarkers);
    // ECL reads its options and the collector its marker count while starting, so all of them have
    // to be set before this call.
    cl_boot(argc, argv);
    // Nothing is contained yet: a failure to make these ends the process.
    const cl_env_ptr env = ecl_process_env();
    // Volatile because it changes between the setjmp in the macro and a possible longjmp back; an
    // ordinary local could then hold an indeterminate value.
    volatile bool made = false;
    ECL_CATCH_ALL_BEGIN(env) {
        boot_roots();
        made = true;
    }
    ECL_CATCH_ALL_END;
    // A jump out of boot_roots skips the assignment, which is how the failure shows here. The
    // process then ends without running exit handlers or static destructors.
    if (!made) {
        std::fputs(";;; mivo: the embedded Lisp cannot start\n", stderr);
        std::_Exit(1);
    }
    // Evaluated through a contained call, so it has to follow boot_roots. Until it has run, a
    // condition that reaches the debugger is not thrown to abort_tag.
    eval_text(kDebuggerHooks);
}

Runtime::~Runtime() {
    // Flushing evaluates Lisp code, so it has to come before the shutdown.
    flush_console();
    cl_shutdown();
}

Arg object(cl_object value) {
    Arg arg(Arg::Kind::Object);
    arg.object_ = value;
    return arg;
}

Arg bytes(std::string_view bytes) { return Arg(Arg::Kind::Bytes, bytes); }

Arg text(std::string_view utf8) { return Arg(Arg::Kind::Text, utf8); }

Arg integer(std::int64_t value) {
    Arg arg(Arg::Kind::Integer);
    arg.integer_ = value;
    return arg;
}

Arg real(double value) {
    Arg arg(Arg::Kind::Real);
    arg.real_ = value;
    return arg;
}

Arg symbol_named(const char* package, const char* name) {
    Arg arg(Arg::Kind::Symbol, name);
    arg.package_ = package;
    return arg;
}

Arg form(std::string_view utf8) { return Arg(Arg::Kind::Form, utf8); }

// Allocates on the Lisp heap and, for a Form, runs the Lisp reader, either of which can signal. It
// is therefore called inside the region of contained_call, and an Arg is only a description until
// then.
cl_object Arg::make() const {
    switch (kind_) {
        case Kind::Object: return object_;
        case Kind::Bytes: return from_bytes(chars_);
        case Kind::Text: return from_utf8(chars_);
        case Kind::Integer: return ecl_make_integer(integer_);
        case Kind::Real: return ecl_make_double_float(real_);
        // ecl_make_symbol takes C strings, so the length in chars_ is not used and the name has to
        // end in a NUL, as the one given to symbol_named does.
        case Kind::Symbol: return ecl_make_symbol(chars_.data(), package_);
        // Reads only the first form of the text and ignores what follows it. Several expressions
        // need one enclosing form, like the LET of kDebuggerHooks or the PROGN of flush_console.
        case Kind::Form: return cl_read_from_string(1, from_utf8(chars_));
    }
    return ECL_NIL;
}

namespace {

// The contained call. Its frame holds no C++ object with a destructor; the
// function and its arguments are made inside the region.
Outcome contained_call(const Arg* function, const Arg* arguments, std::size_t count) {
    const cl_env_ptr env = ecl_process_env();
    // These locals are written after the setjmp of the macros and read after a longjmp may have
    // come back, so they must be volatile to keep their values.
    volatile bool ok = false;
    volatile cl_object value = ECL_NIL;
    volatile cl_object second_value = ECL_NIL;
    volatile cl_object third_value = ECL_NIL;
    volatile cl_object condition = ECL_NIL;
    // Three nested regions take three ways out. The innermost handles a SERIOUS-CONDITION that is
    // signalled, the middle one takes what a debugger hook throws to abort_tag, and the outermost
    // stops every other non-local exit, such as a throw to a tag further out.
    ECL_CATCH_ALL_BEGIN(env) {
        ECL_CATCH_BEGIN(env, abort_tag) {
            ECL_HANDLER_CASE_BEGIN(env, ecl_list1(serious_condition)) {
                cl_object list = ECL_NIL;
                // Consing from the last argument to the first gives the list in call order: for A
                // and B it grows from (B) to (A B). The arguments are thus also converted last
                // first.
                for (std::size_t i = count; i > 0; --i) list = ecl_cons(arguments[i - 1].make(), list);
                value = cl_apply(2, function->make(), list);
                // The extra values are only valid up to nvalues and the next Lisp call overwrites
                // them, so they are read at once. ok is set last, so it is true only when all of
                // this was done.
                second_value = env->nvalues > 1 ? env->values[1] : ECL_NIL;
                third_value = env->nvalues > 2 ? env->values[2] : ECL_NIL;
                ok = true;
            }
            ECL_HANDLER_CASE(1, caught) { condition = caught; }
            ECL_HANDLER_CASE_END;
        }
        ECL_CATCH_END;
        // Neither success nor a handled condition means that the throw to abort_tag ended the
        // call; its thrown value is then the first of the environment's values.
        if (!ok && condition == ECL_NIL) {
            condition = env->values[0];  // thrown by a debugger hook
        }
    }
    // An exit caught here leaves condition at NIL unless an inner region had set it, and report()
    // words a NIL condition as an abandoned evaluation.
    ECL_CATCH_ALL_IF_CAUGHT { ok = false; }
    ECL_CATCH_ALL_END;
    Outcome outcome;
    outcome.ok = ok;
    // After a failure the three values are NIL even if some had already been stored, and after
    // success the condition is NIL, so the two cases never mix.
    outcome.value = ok ? value : ECL_NIL;
    outcome.second_value = ok ? second_value : ECL_NIL;
    outcome.third_value = ok ? third_value : ECL_NIL;
    outcome.condition = ok ? ECL_NIL : condition;
    env->nvalues = 0;
    return outcome;
}

}  // namespace

Outcome call(const Arg& function, std::initializer_list<Arg> arguments) {
    return contained_call(&function, arguments.begin(), arguments.size());
}

Outcome call_mivo(const char* name, std::initializer_list<Arg> arguments) {
    const Arg function = mivo_symbol(name);
    return contained_call(&function, arguments.begin(), arguments.size());
}

Outcome eval_text(std::string_view text) { return call(object(eval_function), {form(text)}); }

Outcome init_module(void (*init)(cl_object)) {
    // Loading a module runs its Lisp top-level code, which may signal, hence the contained run.
    // The init function's own address serves as the data pointer.
    return run_contained(
        [](const void* data) {
            ecl_init_module(nullptr, reinterpret_cast<void (*)(cl_object)>(const_cast<void*>(data)));
        },
        reinterpret_cast<const void*>(init));
}

namespace {

// Without a describer the report is the fallback text, or else report(). With one, it is called
// with the leading arguments and then the condition; its first value is the report and its second
// the location. If the describer itself fails or gives no string, the same fallback applies, so
// one failure never leads to describing another.
Failure describe_failure(cl_object condition, const Describe& how) {
    Failure failure;
    if (how.describer == nullptr) {
        failure.report = how.fallback != nullptr ? how.fallback : report(condition);
        return failure;
    }
    std::vector<Arg> arguments(how.leading.begin(), how.leading.end());
    arguments.push_back(object(condition));
    const Arg describer = mivo_symbol(how.describer);
    // contained_call is used directly because the number of arguments is known only at run time,
    // while call() takes an initializer list.
    const Outcome described = contained_call(&describer, arguments.data(), arguments.size());
    if (!described.ok || !to_utf8(described.value, failure.report)) {
        failure.report = how.fallback != nullptr ? how.fallback : report(condition);
    }
    if (described.ok) to_utf8(described.second_value, failure.location);
    return failure;
}

// Calls NAME and reads its value with READ, which returns false when the
// value is of another type.
template <typename T, typename Read>
Result<T> typed_call(const char* name, std::initializer_list<Arg> arguments, const Describe& how, Read read) {
    const Outcome outcome = call_mivo(name, arguments);
    Result<T> result;
    if (!outcome.ok) {
        result.failure = describe_failure(outcome.condition, how);
    } else if (read(outcome, result.value)) {
        result.ok = true;
    } else {
        // A reader may have stored part of the value before it refused the rest: for the list (1 2
        // "x") a list of integers already holds 1 and 2. The reset keeps that from the caller.
        result.value = T{};
        result.failure.report = std::string("the function ") + name + " gave a value of another type";
    }
    return result;
}

// For calls made only for their effect: ok tells whether they succeeded, and the bool value is not
// set from anything.
Result<bool> typed_outcome(const Outcome& outcome, const Describe& how) {
    Result<bool> result;
    result.ok = outcome.ok;
    if (!outcome.ok) result.failure = describe_failure(outcome.condition, how);
    return result;
}

std::optional<std::string> optional_text(cl_object value) {
    std::string text;
    if (!to_utf8(value, text)) return std::nullopt;
    return text;
}

// A fixnum gives one number with list left unset, and anything else is read as a list: 5 gives
// {5}, (5) gives {5} marked as a list, and NIL gives an empty list. Properties::integer relies on
// an unmarked property having exactly one number.
bool to_numbers(cl_object value, Properties::Property& property) {
    if (ECL_FIXNUMP(value)) {
        property.numbers = {ecl_fixnum(value)};
        return true;
    }
    property.list = true;
    return to_integers(value, property.numbers);
}

bool to_properties(cl_object value, Properties& out) {
    out.entries.clear();
    // Each round takes two conses, the key's in the body and the value's in the loop step. (:A 1
    // :B (2 3)) gives A with 1 and B with the list 2, 3. A key without a value, as in (:A), fails
    // because the cons after the key is missing, and a dotted end fails at the final comparison
    // with NIL.
    for (; ECL_CONSP(value); value = ECL_CONS_CDR(value)) {
        const cl_object key = ECL_CONS_CAR(value);
        value = ECL_CONS_CDR(value);
        if (!ECL_SYMBOLP(key) || !ECL_CONSP(value)) return false;
        Properties::Property& property = out.entries.emplace_back();
        if (!to_utf8(ecl_symbol_name(key), property.key) || !to_numbers(ECL_CONS_CAR(value), property)) return false;
    }
    return value == ECL_NIL;
}

}  // namespace

// The first entry wins when a key occurs twice, as with GETF. The pointer leads into entries and
// is valid only while that vector is unchanged.
const Properties::Property* Properties::find(std::string_view key) const {
    for (const Property& property : entries) {
        if (property.key == key) return &property;
    }
    return nullptr;
}

std::optional<std::int64_t> Properties::integer(std::string_view key) const {
    const Property* property = find(key);
    if (property == nullptr || property->list) return std::nullopt;
    // front() needs no check for emptiness, since to_numbers stores one number whenever it does
    // not mark a list.
    return property->numbers.front();
}

std::optional<std::vector<std::int64_t>> Properties::integers(std::string_view key) const {
    const Property* property = find(key);
    if (property == nullptr || !property->list) return std::nullopt;
    return property->numbers;
}

Result<bool> call_bool(const char* name, std::initializer_list<Arg> arguments, const Describe& how) {
    return typed_call<bool>(name, arguments, how, [](const Outcome& outcome, bool& out) {
        // Lisp truth: everything but NIL is true, the number 0 included. The reader never refuses
        // a value, so only a failed call gives a failure.
        out = outcome.value != ECL_NIL;
        return true;
    });
}

Result<std::int64_t> call_integer(const char* name, std::initializer_list<Arg> arguments, const Describe& how) {
    return typed_call<std::int64_t>(
        name, arguments, how, [](const Outcome& outcome, std::int64_t& out) { return to_integer(outcome.value, out); });
}

Result<std::string> call_text(const char* name, std::initializer_list<Arg> arguments, const Describe& how) {
    return typed_call<std::string>(
        name, arguments, how, [](const Outcome& outcome, std::string& out) { return to_utf8(outcome.value, out); });
}

Result<std::string> call_bytes(const char* name, std::initializer_list<Arg> arguments, const Describe& how) {
    return typed_call<std::string>(
        name, arguments, how, [](const Outcome& outcome, std::string& out) { return to_bytes(outcome.value, out); });
}

Result<Texts> call_texts(const char* name, std::initializer_list<Arg> arguments, const Describe& how) {
    return typed_call<Texts>(name, arguments, how, [](const Outcome& outcome, Texts& out) {
        // A value that is not a string becomes nullopt instead of failing the call, so a Lisp
        // function can return NIL for a text it does not have.
        out = {optional_text(outcome.value), optional_text(outcome.second_value), optional_text(outcome.third_value)};
        return true;
    });
}

Result<Properties> call_properties(const char* name, std::initializer_list<Arg> arguments, const Describe& how) {
    return typed_call<Properties>(name, arguments, how, [](const Outcome& outcome, Properties& out) {
        return to_properties(outcome.value, out);
    });
}

Result<bool> start_natives(std::span<const Native> natives, const Describe& how) {
    return typed_outcome(define_natives(natives), how);
}

Result<bool> start_library(ModuleInit* init, const Describe& how) { return typed_outcome(init_module(init), how); }

std::string report(cl_object condition) {
    // NIL is what contained_call leaves when the call ended by an exit that carried no condition.
    if (condition == ECL_NIL) {
        return "\n;;; The evaluation was abandoned by a non-local exit.";
    }
    // Printing a condition runs Lisp code that can fail too, so it is contained, and a second
    // failure gives the fixed text below. Both fixed texts begin with a newline because
    // run_protected prints the report directly after a colon.
    const Outcome outcome = call_mivo("CONDITION-REPORT", {object(condition)});
    std::string text;
    if (outcome.ok && to_utf8(outcome.value, text)) {
        return text;
    }
    return "\n;;; A condition occurred whose report could not be printed.";
}

// Registers the address and not the value: the variable must stay in place while the Lisp runs,
// and assigning to it later needs no second registration.
void set_root(cl_object& place, cl_object value) {
    place = value;
    ecl_register_root(&place);
}

cl_object symbol(const char* package, const char* name) { return ecl_make_symbol(name, package); }

cl_object from_utf8(std::string_view text) {
    bool ascii = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // ASCII text, the empty text included, becomes a base string of one byte a character; anything
    // else needs an extended string.
    if (ascii) return from_bytes(text);
    std::size_t count = 0;
    // The string's length is fixed when it is allocated, so the characters are counted first. This
    // pass and the next must step alike: "é1" is three bytes but two characters, and an invalid
    // byte counts as one.
    for (std::size_t i = 0; i < text.size(); ++count) {
        next_character(text, i);
    }
    cl_object string = ecl_alloc_simple_extended_string(count);
    std::size_t k = 0;
    for (std::size_t i = 0; i < text.size(); ++k) {
        string->string.self[k] = next_character(text, i);
    }
    return string;
}

// Encodes each character code as UTF-8, in base strings too: the byte 0xE9 stored by from_bytes
// comes out as the two bytes C3 A9. Bytes that must come back unchanged are read with to_bytes.
bool to_utf8(cl_object value, std::string& out) {
    out.clear();
    if (!is_string(value)) {
        return false;
    }
    const cl_index length = string_length(value);
    const auto append_all = [&](const auto* chars) {
        // The ASCII characters before the first other one, which is most text, copied at once.
        cl_index ascii = 0;
        while (ascii < length && chars[ascii] < 0x80) ++ascii;
        out.resize(ascii);
        std::copy(chars, chars + ascii, out.begin());
        if (ascii == length) return;
        // Room for the worst case of four bytes for each character after the ASCII start: with 10
        // characters, the first 6 of them ASCII, 10 + 4 * 3 = 22, which is 6 + 4 * 4.
        out.reserve(length + (length - ascii) * 3);
        for (cl_index i = ascii; i < length; ++i) text::encode_utf8(chars[i], std::back_inserter(out));
    };
    if (ecl_t_of(value) == t_base_string) {
        append_all(value->base_string.self);
    } else {
        append_all(value->string.self);
    }
    return true;
}

bool to_integer(cl_object value, std::int64_t& out) {
    // An integer beyond the fixnum range is a bignum and is refused like a value of another type.
    if (!ECL_FIXNUMP(value)) return false;
    out = ecl_fixnum(value);
    return true;
}

// Accepts a proper list of fixnums, NIL being the empty one. On failure out keeps the items read
// before the bad one, so only the result tells whether it can be used.
bool to_integers(cl_object value, std::vector<std::int64_t>& out) {
    out.clear();
    for (; ECL_CONSP(value); value = ECL_CONS_CDR(value)) {
        const cl_object item = ECL_CONS_CAR(value);
        if (!ECL_FIXNUMP(item)) return false;
        out.push_back(ecl_fixnum(item));
    }
    return value == ECL_NIL;
}

bool to_texts(cl_object value, std::vector<std::string>& out) {
    out.clear();
    for (; ECL_CONSP(value); value = ECL_CONS_CDR(value)) {
        // The element is added before its conversion, so a list that is refused at an item leaves
        // an empty string at the end of out.
        if (!to_utf8(ECL_CONS_CAR(value), out.emplace_back())) return false;
    }
    return value == ECL_NIL;
}

cl_object from_bytes(std::string_view bytes) {
    cl_object string = ecl_alloc_simple_base_string(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte and character code are the same, 0 to 255, and nothing is decoded; to_bytes is the
        // inverse.
        string->base_string.self[i] = static_cast<ecl_base_char>(bytes[i]);
    }
    return string;
}

// Copies the bytes into malloc memory, which needs no destructor and so can be carried across code
// that a Lisp exit may jump over. The caller owns it until from_held_utf8 or from_held_bytes takes
// it; passing it to one of them twice would free it twice.
HeldBytes hold(std::string_view bytes) {
    // malloc(0) may return null, which would look like exhausted memory, so an empty text still
    // asks for one byte.
    HeldBytes held{static_cast<char*>(std::malloc(bytes.empty() ? 1 : bytes.size())), bytes.size()};
    if (held.data == nullptr) throw std::bad_alloc();
    std::memcpy(held.data, bytes.data(), bytes.size());
    return held;
}

namespace {

// ECL's macro sets __next_fr after the longjmp, and reads it only then.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
cl_object from_held(HeldBytes held, cl_object (*make)(std::string_view)) {
    const cl_env_ptr env = ecl_process_env();
    volatile cl_object string = ECL_NIL;
    // Making the string can leave by a non-local exit, which runs no C++ destructors. The exit
    // clause frees the buffer on that way out as well as on the normal one.
    ECL_UNWIND_PROTECT_BEGIN(env) { string = make(std::string_view(held.data, held.size)); }
    ECL_UNWIND_PROTECT_EXIT { std::free(held.data); }
    ECL_UNWIND_PROTECT_END;
    return string;
}
#pragma GCC diagnostic pop

}  // namespace

cl_object from_held_utf8(HeldBytes held) { return from_held(held, from_utf8); }
cl_object from_held_bytes(HeldBytes held) { return from_held(held, from_bytes); }

bool to_bytes(cl_object value, std::string& out) {
    out.clear();
    if (!is_string(value)) {
        return false;
    }
    const StringCharacters characters(value);
    out.reserve(characters.length());
    for (cl_index i = 0; i < characters.length(); ++i) {
        const ecl_character c = characters.at(i);
        // A character above 0xFF has no single byte, so the string is refused; out then holds the
        // bytes before it.
        if (c > 0xFF) {
            return false;
        }
        out.push_back(static_cast<char>(c));
    }
    return true;
}

namespace {

// Runs as contained work, because making symbols and storing documentation can signal. The natives
// before a failing one stay defined.
void define_each(const void* data) {
    const NativeTable& natives = *static_cast<const NativeTable*>(data);
    const cl_object set_documentation = symbol("SI", "SET-DOCUMENTATION");
    const cl_object function_kind = symbol("CL", "FUNCTION");
    for (const Native& native : natives) {
        const cl_object name = symbol("MIVO", native.name);
        // ECL calls the function through a pointer of the chosen kind, so the flag and the arity
        // in the table must match the function's real signature.
        if (native.variadic) {
            ecl_def_c_function_va(name, reinterpret_cast<cl_objectfn>(native.function), native.arity);
        } else {
            ecl_def_c_function(name, reinterpret_cast<cl_objectfn_fixed>(native.function), native.arity);
        }
        if (native.documentation != nullptr) {
            cl_funcall(4, set_documentation, name, function_kind, from_utf8(native.documentation));
        }
    }
}

}  // namespace

Outcome define_natives(NativeTable natives) { return run_contained(define_each, &natives); }

namespace detail {

// ECL's macro sets __next_fr after the longjmp, and reads it only then.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"
void run_without_interrupts(void (*work)(void*), void* data) {
    // Interrupts come back on in the exit clause, so they are enabled again even when the work
    // leaves by a Lisp throw.
    const cl_env_ptr env = ecl_process_env();
    ecl_disable_interrupts_env(env);
    ECL_UNWIND_PROTECT_BEGIN(env) { work(data); }
    ECL_UNWIND_PROTECT_EXIT { ecl_enable_interrupts_env(env); }
    ECL_UNWIND_PROTECT_END;
}
#pragma GCC diagnostic pop

int run_protected(int argc, char** argv, int (*run)(void*), void* data) {
    // Declared first and so destroyed last: the Lisp is shut down after the report below has been
    // made, and also when the exception is rethrown.
    const Runtime runtime(argc, argv);
    struct Context {
        int (*run)(void*) = nullptr;
        void* data = nullptr;
        int status = 1;
        std::exception_ptr exception;
    } context;
    context.run = run;
    context.data = data;
    const Outcome outcome = run_contained(
        [](const void* data) {
            Context& context = *static_cast<Context*>(const_cast<void*>(data));
            // A C++ exception must not unwind through the Lisp's C frames, so it is stored here
            // and thrown again once the contained call has returned.
            try {
                context.status = context.run(context.data);
            } catch (...) {
                context.exception = std::current_exception();
            }
        },
        &context);
    // Tested before the outcome, because a run that threw still counts as a successful Lisp call;
    // otherwise its exception would be lost behind the initial status 1.
    if (context.exception) std::rethrow_exception(context.exception);
    if (outcome.ok) return context.status;
    // Writes out what the run had printed so far, so that it appears before the message.
    flush_console();
    std::fprintf(stderr, "mivo: the run ended by a failure that nothing handled:%s\n",
                 report(outcome.condition).c_str());
    std::fflush(stderr);
    return 1;
}

}  // namespace detail

// Does not return: the condition leaves by a Lisp exit. The check functions rely on this, and code
// that calls them should hold no C++ object whose destructor matters.
void signal_wrong_type(const char* name, int index, cl_object value, cl_object type) {
    FEwrong_type_nth_arg(symbol("MIVO", name), index, value, type);
}

namespace {

cl_object or_null(cl_object type) { return cl_list(3, symbol("CL", "OR"), symbol("CL", "NULL"), type); }

}  // namespace

cl_object check_string(const char* name, int index, cl_object value) {
    if (!is_string(value)) signal_wrong_type(name, index, value, symbol("CL", "STRING"));
    return value;
}

cl_object check_optional_string(const char* name, int index, cl_object value) {
    if (value != ECL_NIL && !is_string(value)) signal_wrong_type(name, index, value, or_null(symbol("CL", "STRING")));
    return value;
}

cl_object check_character(const char* name, int index, cl_object value) {
    if (!ECL_CHARACTERP(value)) signal_wrong_type(name, index, value, symbol("CL", "CHARACTER"));
    return value;
}

cl_fixnum check_fixnum(const char* name, int index, cl_object value) {
    if (!ECL_FIXNUMP(value)) signal_wrong_type(name, index, value, symbol("CL", "FIXNUM"));
    return ecl_fixnum(value);
}

// Both bounds are allowed: with 0 and 5, 5 passes and 6 is reported as not of type (INTEGER 0 5).
// The fixnum test comes first because ecl_fixnum only makes sense on a fixnum.
cl_fixnum check_index(const char* name, int index, cl_object value, cl_fixnum low, cl_fixnum high) {
    if (!ECL_FIXNUMP(value) || ecl_fixnum(value) < low || ecl_fixnum(value) > high) {
        signal_wrong_type(name, index, value,
                          cl_list(3, symbol("CL", "INTEGER"), ecl_make_fixnum(low), ecl_make_fixnum(high)));
    }
    return ecl_fixnum(value);
}

[[noreturn]] void signal_native_failure(const char* name, const char* message) {
    // FEerror does not return, so the second call is reached only with a name. The message is
    // copied into a Lisp string, so its buffer need not outlive the exit.
    if (name == nullptr) FEerror("A C++ failure: ~a", 1, from_utf8(message));
    FEerror("The native ~a failed: ~a", 2, symbol("MIVO", name), from_utf8(message));
}

namespace {

// In a child made by fork(): only the forking thread lives on, but the
// embedded Lisp's list of its threads still names the others. A thread the
// child starts may get the memory, and so the identity, of one of them, and
// the Lisp would then refuse it (the time limit's watchdog), so the list is
// made to hold this thread alone. The child runs no other thread yet.
void forget_threads_of_parent() {
    const cl_object self = mp_current_process();
    cl_object processes = cl_core.processes;
    cl_index kept = 0;
    // Moves this thread's entry to the front: [A, self, B] becomes [self, NIL, NIL] with a fill
    // pointer of 1. Clearing the rest keeps the vector from holding on to the parent's other
    // threads.
    for (cl_index i = 0; i < processes->vector.fillp; ++i) {
        if (processes->vector.self.t[i] == self) processes->vector.self.t[kept++] = self;
    }
    for (cl_index i = kept; i < processes->vector.fillp; ++i) processes->vector.self.t[i] = ECL_NIL;
    processes->vector.fillp = kept;
}

}  // namespace

int fork_process() {
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    flush_console();
    // The collector's locks and thread table made consistent across the
    // fork, so that the child can collect and start threads (the time
    // limit's watchdog).
    GC_atfork_prepare();
    const pid_t pid = ::fork();
    if (pid == 0) {
        GC_atfork_child();
        forget_threads_of_parent();
    } else {
        // A failed fork comes here too, with pid -1, since the collector's preparation has to be
        // undone in that case as well. errno is saved so that the caller sees the error of fork().
        const int error = errno;
        GC_atfork_parent();
        errno = error;
    }
    return pid;
}

void flush_console() {
    // The Lisp streams go first, so that whatever they hand to C's stdio is written by the calls
    // below. A failure here is contained, and those calls still run.
    eval_text("(progn (finish-output *standard-output*) (finish-output *error-output*))");
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace mivo::lisp
