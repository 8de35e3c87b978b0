// The one way between C++ and the embedded Lisp.
//
// Rules that every caller relies on:
// - C++ calls Lisp only through `call` (or the helpers built on it). It passes
//   C++ values (`bytes`, `text`, `integer`, `mivo_symbol`; inside src/lisp
//   also an object an earlier call returned) and the call makes the Lisp
//   objects inside its protected region, so that nothing allocates where no
//   handler waits.
// - A Lisp unwind never crosses a C++ frame that owns anything.
// - A native is defined with `native<NAME, FUNCTION>`: its argument count
//   comes from FUNCTION's type, and a C++ exception that leaves FUNCTION
//   becomes a Lisp error signalled after FUNCTION's scope has ended.
// - Natives run inside Lisp and may use ECL's API; they hold no object with
//   a destructor while they call anything in ECL that can signal. C++ code
//   outside src/lisp holds no Lisp object: it uses the typed calls (`call_text`,
//   `call_integer`, ...), which give C++ values and a failure's report, and
//   `fork_process` to fork a process that goes on running Lisp.
// - A run of the program is one contained call (`run_protected`), which
//   reports a condition that escapes it; every call inside it is contained
//   on its own.
// - Every Lisp call runs on the thread that booted ECL.
// - No condition enters the interactive debugger: the debugger hooks throw
//   back to the innermost contained call.
#pragma once

#include <ecl/ecl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace mivo::lisp {

// What a contained call gave: a value (and a second and third value), or the
// condition that ended it; for the bridge, the natives and their tests. Plain
// data: it lives on the stack, where the collector sees it.
struct Outcome {
    bool ok = false;
    cl_object value = ECL_NIL;
    cl_object second_value = ECL_NIL;
    cl_object third_value = ECL_NIL;
    cl_object condition = ECL_NIL;  // NIL when the call ended by a non-local exit without one
};

// Owns the life of the embedded Lisp: boots it on construction. A run of
// the program uses `run_protected` (at the end of this file) instead.
class Runtime {
  public:
    Runtime(int argc, char** argv);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
};

// An argument of a contained call as C++ holds it; the call makes the Lisp
// object inside its protected region. It refers to the caller's characters,
// which must live until the call returns. Plain data.
class Arg {
  public:
    enum class Kind { Object, Bytes, Text, Integer, Real, Symbol, Form };

    friend Arg object(cl_object value);
    friend Arg bytes(std::string_view bytes);
    friend Arg text(std::string_view utf8);
    friend Arg integer(std::int64_t value);
    friend Arg real(double value);
    friend Arg symbol_named(const char* package, const char* name);
    friend Arg form(std::string_view utf8);

    // The Lisp object; may signal, so only the bridge calls it, inside a
    // protected region.
    cl_object make() const;

  private:
    explicit Arg(Kind kind, std::string_view chars = {}) : kind_(kind), chars_(chars) {}

    Kind kind_ = Kind::Object;
    cl_object object_ = ECL_NIL;
    std::string_view chars_;
    std::int64_t integer_ = 0;
    double real_ = 0;
    const char* package_ = nullptr;
};

// An object that an earlier call returned (a value or a condition).
Arg object(cl_object value);
// A string of one character per byte: how ECL sees a file name on disk.
Arg bytes(std::string_view bytes);
// A character string of UTF-8 text; invalid sequences become U+FFFD.
Arg text(std::string_view utf8);
Arg integer(std::int64_t value);
// A double float.
Arg real(double value);
inline Arg nil() { return object(ECL_NIL); }
inline Arg boolean(bool value) { return object(value ? ECL_T : ECL_NIL); }
// The symbol NAME (as written, upper case) of PACKAGE, which must exist.
Arg symbol_named(const char* package, const char* name);
inline Arg mivo_symbol(const char* name) { return symbol_named("MIVO", name); }
// The form read from UTF-8 TEXT in the current package.
Arg form(std::string_view utf8);

// ---------------------------------------------------------------------------
// Typed calls: how C++ outside src/lisp calls Lisp. Each applies a function
// of MIVO, contained, and gives what it returned as C++ values.

// What C++ learns of a call that a condition (or a non-local exit) ended.
struct Failure {
    std::string report;
    std::string location;  // the X-Mivo-Location text of a page failure; empty for none
};

// How the condition of a failed call is described: DESCRIBER, a function of
// MIVO, applied to LEADING and then the condition (NIL for a non-local exit)
// gives the report and the location (texts, or NIL for none); when it fails
// or gives no report, the report is FALLBACK. Without a describer the report
// is FALLBACK when given, else `report`'s. LEADING must live until the call
// returns.
struct Describe {
    const char* describer = nullptr;
    const char* fallback = nullptr;
    std::span<const Arg> leading = {};
};

// A typed call's end: its value, or its failure described.
template <typename T>
struct Result {
    bool ok = false;
    T value{};
    Failure failure;  // when not ok
};

// The first three values of a call as UTF-8 texts: none for NIL or an object
// that is no string.
using Texts = std::array<std::optional<std::string>, 3>;

// A property list of keywords and integers (or proper lists of them), read
// by the keywords' names (upper case).
class Properties {
  public:
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<std::vector<std::int64_t>> integers(std::string_view key) const;

    struct Property {
        std::string key;
        bool list = false;
        std::vector<std::int64_t> numbers;
    };
    std::vector<Property> entries;

  private:
    const Property* find(std::string_view key) const;
};

// Whether the value is true (not NIL); a call made for its effect reads only `ok`.
Result<bool> call_bool(const char* name, std::initializer_list<Arg> arguments = {}, const Describe& how = {});
// A fixnum value; another fails.
Result<std::int64_t> call_integer(const char* name, std::initializer_list<Arg> arguments = {},
                                  const Describe& how = {});
// A string value as UTF-8 (`call_text`) or one byte a character (`call_bytes`); another fails.
Result<std::string> call_text(const char* name, std::initializer_list<Arg> arguments = {}, const Describe& how = {});
Result<std::string> call_bytes(const char* name, std::initializer_list<Arg> arguments = {}, const Describe& how = {});
Result<Texts> call_texts(const char* name, std::initializer_list<Arg> arguments = {}, const Describe& how = {});
// A property list value; another fails.
Result<Properties> call_properties(const char* name, std::initializer_list<Arg> arguments = {},
                                   const Describe& how = {});

struct Native;

// The function that starts a Lisp library built by the vocabulary build.
using ModuleInit = void(cl_object);

// Defines NATIVES in MIVO (with their documentation), and starts a Lisp library.
Result<bool> start_natives(std::span<const Native> natives, const Describe& how = {});
Result<bool> start_library(ModuleInit* init, const Describe& how = {});

// ---------------------------------------------------------------------------
// Calls of Lisp objects, for the bridge, the natives and their tests.

// Applies FUNCTION (a function or a symbol naming one) to ARGUMENTS,
// containing every serious condition, every condition that would reach the
// debugger and every non-local exit that would leave the call.
Outcome call(const Arg& function, std::initializer_list<Arg> arguments = {});

// Calls the function NAME of the package MIVO with the given arguments.
Outcome call_mivo(const char* name, std::initializer_list<Arg> arguments = {});

// Reads TEXT as one form in the current package and evaluates it, contained.
Outcome eval_text(std::string_view text);

// Runs the init function of a Lisp library built by the vocabulary build.
Outcome init_module(void (*init)(cl_object));

// The report of a condition, as the failure report of the server prints it.
// Never fails: a condition whose report fails gets a plain description.
std::string report(cl_object condition);

// Writes what Lisp and C++ have buffered on standard output and error.
void flush_console();

// fork() for a process that goes on running Lisp: the console is flushed
// first, so that no buffer is written twice, and the collector and the
// Lisp's list of threads are made right in the child, which has only the
// calling thread. Returns what fork() returns.
int fork_process();

// Readers of results; none signals.
// Returns false when VALUE is not a fixnum.
bool to_integer(cl_object value, std::int64_t& out);
// Returns false and leaves OUT empty when VALUE is not a string.
bool to_utf8(cl_object value, std::string& out);
// Returns false when VALUE is not a string or holds a character above 255.
bool to_bytes(cl_object value, std::string& out);
// Returns false when VALUE is not a proper list of fixnums.
bool to_integers(cl_object value, std::vector<std::int64_t>& out);
// Each string of a list as UTF-8; false when VALUE is not a proper list of strings.
bool to_texts(cl_object value, std::vector<std::string>& out);

// ---------------------------------------------------------------------------
// For natives, which run inside Lisp.

// Stores VALUE in PLACE, a C++ static, and makes PLACE a root of the
// collector: C++ statics are not scanned.
void set_root(cl_object& place, cl_object value);

// The symbol NAME (as written, upper case) of PACKAGE; the package must exist.
cl_object symbol(const char* package, const char* name);

// Returns VALUES from a native as Lisp's multiple values, the first as the
// native's own value (ecl_return3 goes up to three).
template <std::size_t N>
cl_object return_values(cl_env_ptr env, const cl_object (&values)[N]) {
    static_assert(N >= 1 && N <= ECL_MULTIPLE_VALUES_LIMIT);
    env->nvalues = N;
    for (std::size_t i = 0; i < N; ++i) env->values[i] = values[i];
    return values[0];
}

// Whether VALUE is a character string (base or extended), and its length.
inline bool is_string(cl_object value) {
    const auto type = ecl_t_of(value);
    return type == t_base_string || type == t_string;
}
inline cl_index string_length(cl_object string) {
    return ecl_t_of(string) == t_base_string ? string->base_string.fillp : string->string.fillp;
}

// The characters of STRING, a base or an extended string, for a native that
// scans it: `at` gives the character at an index, or 0 from its length on.
class StringCharacters {
  public:
    explicit StringCharacters(cl_object string)
        : base_(ecl_t_of(string) == t_base_string ? string->base_string.self : nullptr),
          extended_(base_ == nullptr ? string->string.self : nullptr),
          length_(string_length(string)) {}
    cl_index length() const { return length_; }
    ecl_character at(cl_index index) const {
        if (index >= length_) return 0;
        return base_ != nullptr ? base_[index] : extended_[index];
    }

  private:
    const ecl_base_char* base_;
    const ecl_character* extended_;
    cl_index length_;
};

// Text: UTF-8 on the C++ side, character strings on the Lisp side.
cl_object from_utf8(std::string_view text);
// File names: ECL sees a name on disk as one character per byte.
cl_object from_bytes(std::string_view bytes);

// Bytes that C++ code made, moved out of its objects so that a native can
// make the Lisp string after the C++ scope has ended: `hold` copies them
// (inside `without_interrupts`, where its std::bad_alloc becomes a Lisp
// error), and `from_held_utf8`/`from_held_bytes` make the string and free
// them, also when making it signals. Plain data; each one is made into a
// string exactly once.
struct HeldBytes {
    char* data = nullptr;
    std::size_t size = 0;
};
HeldBytes hold(std::string_view bytes);
cl_object from_held_utf8(HeldBytes held);
cl_object from_held_bytes(HeldBytes held);

// Checks of a native's arguments, with one wording for all: each gives VALUE
// when it is of the type, and else signals a TYPE-ERROR naming the native
// NAME (of MIVO), the place INDEX of the argument (from 1) and the type. A
// native checks before it makes any C++ object with a destructor.
cl_object check_string(const char* name, int index, cl_object value);
cl_object check_optional_string(const char* name, int index, cl_object value);  // a string or NIL
cl_object check_character(const char* name, int index, cl_object value);
cl_fixnum check_fixnum(const char* name, int index, cl_object value);
// A fixnum from LOW to HIGH, both included.
cl_fixnum check_index(const char* name, int index, cl_object value, cl_fixnum low, cl_fixnum high);
// The TYPE-ERROR of the checks above, for an argument that is not of TYPE.
[[noreturn]] void signal_wrong_type(const char* name, int index, cl_object value, cl_object type);

// Signals a Lisp error that a C++ failure ended the native NAME (nullptr
// when not known) with MESSAGE. Called once every C++ object is gone.
[[noreturn]] void signal_native_failure(const char* name, const char* message);

// A function of C++ made callable from Lisp.
struct Native {
    const char* name;  // Lisp name, upper case, in package MIVO
    void* function;    // cl_objectfn_fixed, or cl_objectfn when variadic
    int arity;         // fixed arity, or the number of required arguments when variadic
    bool variadic;
    const char* documentation;  // nullptr for none
};
// The natives of one module; the start-up table defines them before the
// module's Lisp library starts.
using NativeTable = std::span<const Native>;
// Defines NATIVES in MIVO (with their documentation), contained.
Outcome define_natives(NativeTable natives);

// An optional argument of a native: after all required ones (cl_object).
struct Optional {
    cl_object value = ECL_NIL;
    bool supplied = false;
};

namespace detail {

template <std::size_t N>
struct Name {
    char text[N];
    constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }
};

template <typename Exception>
void copy_message(char (&out)[256], const Exception& exception) {
    std::snprintf(out, sizeof out, "%s", exception.what());
}

// Calls FUNCTION; an exception that leaves it is turned into a Lisp error
// once the handler has ended. A Lisp unwind out of FUNCTION passes the try
// block, which owns nothing.
template <Name N, typename Function>
cl_object at_edge(Function function) {
    char message[256] = {};
    try {
        return function();
    } catch (const std::exception& exception) {
        copy_message(message, exception);
    } catch (...) {
        std::snprintf(message, sizeof message, "an exception of unknown type");
    }
    signal_native_failure(N.text, message);
}

int run_protected(int argc, char** argv, int (*run)(void*), void* data);

// Runs WORK on DATA with interrupts disabled, and enables them again when it
// returns or a Lisp unwind leaves it.
void run_without_interrupts(void (*work)(void*), void* data);

template <typename T>
constexpr bool is_required = std::is_same_v<T, cl_object>;
template <typename T>
constexpr bool is_optional = std::is_same_v<T, Optional>;

template <typename... P>
constexpr bool required_first() {
    const bool optional[] = {false, is_optional<P>...};
    for (std::size_t i = 1; i + 1 < sizeof optional; ++i) {
        if (optional[i] && !optional[i + 1]) return false;
    }
    return true;
}

template <Name N, auto F, typename... P>
cl_object fixed_edge(P... arguments) {
    return at_edge<N>([&] { return F(arguments...); });
}

template <typename P>
P argument(const cl_object* values, int index, int supplied) {
    if constexpr (is_optional<P>) {
        return Optional{index < supplied ? values[index] : ECL_NIL, index < supplied};
    } else {
        return values[index];
    }
}

template <Name N, auto F, typename... P, std::size_t... I>
cl_object apply_values(const cl_object* values, int supplied, std::index_sequence<I...>) {
    return at_edge<N>([&] { return F(argument<P>(values, static_cast<int>(I), supplied)...); });
}

template <Name N, auto F, typename... P>
cl_object variadic_edge(cl_narg narg, ...) {
    constexpr int total = sizeof...(P);
    constexpr int required = (0 + ... + (is_required<P> ? 1 : 0));
    if (narg < required || narg > total) FEwrong_num_arguments(symbol("MIVO", N.text));
    cl_object values[total] = {};
    ecl_va_list list;
    ecl_va_start(list, narg, narg, 0);
    for (int i = 0; i < narg; ++i) values[i] = ecl_va_arg(list);
    ecl_va_end(list);
    return apply_values<N, F, P...>(values, narg, std::index_sequence_for<P...>{});
}

template <Name N, auto F, typename... P>
Native make_native(cl_object (*)(P...), const char* documentation) {
    static_assert(((is_required<P> || is_optional<P>)&&...),
                  "a native takes cl_object arguments, then lisp::Optional ones");
    static_assert(required_first<P...>(), "the optional arguments of a native come last");
    constexpr int optional = (0 + ... + (is_optional<P> ? 1 : 0));
    constexpr int required = static_cast<int>(sizeof...(P)) - optional;
    if constexpr (optional == 0) {
        return {N.text, reinterpret_cast<void*>(&fixed_edge<N, F, P...>), required, false, documentation};
    } else {
        return {N.text, reinterpret_cast<void*>(&variadic_edge<N, F, P...>), required, true, documentation};
    }
}

}  // namespace detail

// The native NAME (upper case, in MIVO) that calls FUNCTION, a function
// taking cl_object arguments and then lisp::Optional ones and returning a
// cl_object with ecl_return1 (or ecl_return2).
template <detail::Name NAME, auto FUNCTION>
Native native(const char* documentation = nullptr) {
    return detail::make_native<NAME, FUNCTION>(FUNCTION, documentation);
}

// Runs WORK, C++ code that holds objects with destructors, with Lisp
// interrupts deferred: an interrupt that arrives meanwhile (the build time
// limit) runs when WORK has returned and its objects are gone. An exception
// from WORK is signalled as a Lisp error after interrupts are enabled again;
// a Lisp unwind out of WORK enables them too on its way out. Its result must
// be plain data (no destructor).
template <typename Work>
auto without_interrupts(Work work) {
    using Result = decltype(work());
    static_assert(std::is_trivially_destructible_v<Result>, "without_interrupts returns plain data");
    struct Context {
        Work* work;
        Result result{};
        bool failed = false;
        char message[256] = {};
    } context{&work};
    detail::run_without_interrupts(
        [](void* data) {
            Context& context = *static_cast<Context*>(data);
            try {
                context.result = (*context.work)();
            } catch (const std::exception& exception) {
                detail::copy_message(context.message, exception);
                context.failed = true;
            } catch (...) {
                std::snprintf(context.message, sizeof context.message, "an exception of unknown type");
                context.failed = true;
            }
        },
        &context);
    if (context.failed) signal_native_failure(nullptr, context.message);
    return context.result;
}

// Boots the embedded Lisp and runs RUN, the whole of one run of the program,
// which returns its exit status, inside one contained call: every call RUN
// makes is contained on its own, and a condition that still escapes is
// reported here, in one place, and ends the run with status 1. A C++
// exception from RUN is thrown again once the Lisp frames are left. Shuts
// the Lisp down when RUN returns.
template <typename Run>
int run_protected(int argc, char** argv, Run run) {
    return detail::run_protected(
        argc, argv, [](void* data) { return (*static_cast<Run*>(data))(); }, &run);
}

}  // namespace mivo::lisp
