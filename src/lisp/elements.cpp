// The element renderer (mivo::natives::elements): builds an element's string
// from its tag and argument list in one allocation.  It holds the rules of
// ATTRIBS-CONTENT (closed elements), ATTRIBS (void elements) and FLATTEN,
// which call it, and the escapes and string natives built on the same
// printing of pieces.
//
// Everything here may signal (a dotted argument list, printing an unusual
// object, running out of memory), so no function in this file holds an
// object with a destructor.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "lisp/bridge.hpp"

namespace mivo {

namespace {

cl_object type_error_symbol = ECL_NIL;
cl_object list_symbol = ECL_NIL;
cl_object quote_symbol = ECL_NIL;
cl_object print_base_symbol = ECL_NIL;
cl_object print_radix_symbol = ECL_NIL;
cl_object print_case_symbol = ECL_NIL;
cl_object upcase_keyword = ECL_NIL;
cl_object nil_text = ECL_NIL;
cl_object symbol_mark = ECL_NIL;
cl_object adjust_array_symbol = ECL_NIL;

// The objects above, made by the first native called; symbol_mark is last.
void make_symbols() {
    lisp::set_root(type_error_symbol, lisp::symbol("CL", "TYPE-ERROR"));
    lisp::set_root(list_symbol, lisp::symbol("CL", "LIST"));
    lisp::set_root(quote_symbol, lisp::symbol("CL", "QUOTE"));
    lisp::set_root(print_base_symbol, lisp::symbol("CL", "*PRINT-BASE*"));
    lisp::set_root(print_radix_symbol, lisp::symbol("CL", "*PRINT-RADIX*"));
    lisp::set_root(print_case_symbol, lisp::symbol("CL", "*PRINT-CASE*"));
    lisp::set_root(upcase_keyword, ecl_make_keyword("UPCASE"));
    lisp::set_root(nil_text, ecl_make_constant_base_string("NIL", -1));
    lisp::set_root(symbol_mark, ecl_list1(ECL_NIL));
    lisp::set_root(adjust_array_symbol, lisp::symbol("CL", "ADJUST-ARRAY"));
}

void ensure_symbols() {
    if (symbol_mark == ECL_NIL) make_symbols();
}

[[noreturn]] void signal_dotted_list(cl_object datum) {
    cl_error(5, type_error_symbol, ecl_make_keyword("DATUM"), datum, ecl_make_keyword("EXPECTED-TYPE"), list_symbol);
    __builtin_unreachable();
}

bool is_quoted_form(cl_object list) {
    if (ECL_CONS_CAR(list) != quote_symbol) return false;
    const cl_object rest = ECL_CONS_CDR(list);
    if (rest == ECL_NIL) return true;
    return ECL_CONSP(rest) && ECL_CONS_CDR(rest) == ECL_NIL;
}

// Appends the flattened items of ITEM to the list whose last cons is *TAIL.
void flatten_into(cl_object item, cl_object* tail) {
    if (item == ECL_NIL) return;
    if (!ECL_CONSP(item) || is_quoted_form(item)) {
        const cl_object cell = ecl_list1(item);
        ECL_RPLACD(*tail, cell);
        *tail = cell;
        return;
    }
    cl_object rest = item;
    while (rest != ECL_NIL) {
        if (!ECL_CONSP(rest)) signal_dotted_list(rest);
        flatten_into(ECL_CONS_CAR(rest), tail);
        rest = ECL_CONS_CDR(rest);
    }
}

cl_object flatten(cl_object args) {
    const cl_object head = ecl_list1(ECL_NIL);
    cl_object tail = head;
    flatten_into(args, &tail);
    return ECL_CONS_CDR(head);
}

using lisp::is_string;
using lisp::string_length;

// Whether symbols and integers print as their plain names and decimal digits
// under the printer settings in force.
struct PrintMode {
    bool plain_symbols;
    bool plain_integers;
};

PrintMode current_print_mode() {
    const cl_object base = ecl_symbol_value(print_base_symbol);
    const cl_object radix = ecl_symbol_value(print_radix_symbol);
    const cl_object print_case = ecl_symbol_value(print_case_symbol);
    const cl_object readtable = ecl_current_readtable();
    return {print_case == upcase_keyword && readtable->readtable.read_case == ecl_case_upcase,
            base == ecl_make_fixnum(10) && radix == ECL_NIL};
}

// A printable piece is a string, a character, a plain symbol or a fixnum;
// anything else is replaced by its printed form first.  A symbol printed so
// still starts an attribute: it becomes (SYMBOL-MARK . printed-form).  After
// flattening no other cons is left in the list, since quoted forms are printed.
cl_object printable(cl_object item, PrintMode mode) {
    if (is_string(item) || ECL_CHARACTERP(item)) return item;
    if (ECL_FIXNUMP(item) && mode.plain_integers) return item;
    if (ECL_SYMBOLP(item)) {
        return mode.plain_symbols ? item : ecl_cons(symbol_mark, cl_princ_to_string(item));
    }
    return cl_princ_to_string(item);
}

bool starts_attribute(cl_object piece) {
    return ECL_SYMBOLP(piece) || (ECL_CONSP(piece) && ECL_CONS_CAR(piece) == symbol_mark);
}

// ARGS flattened, with every item printable.  Most argument lists already
// are (strings, keywords, numbers), and are used as they are.
cl_object printable_items(cl_object args, PrintMode mode) {
    bool ready = true;
    for (cl_object cell = args; ready && ECL_CONSP(cell); cell = ECL_CONS_CDR(cell)) {
        const cl_object item = ECL_CONS_CAR(cell);
        ready = item != ECL_NIL && !ECL_CONSP(item) && printable(item, mode) == item;
        if (ready && ECL_CONS_CDR(cell) != ECL_NIL && !ECL_CONSP(ECL_CONS_CDR(cell))) ready = false;
    }
    if (ready) return args;
    const cl_object items = flatten(args);
    for (cl_object cell = items; cell != ECL_NIL; cell = ECL_CONS_CDR(cell)) {
        ECL_RPLACA(cell, printable(ECL_CONS_CAR(cell), mode));
    }
    return items;
}

// The characters of a piece, visited one by one.
template <typename Visit>
void for_each_char(cl_object piece, Visit visit) {
    if (ECL_CONSP(piece)) piece = ECL_CONS_CDR(piece);
    if (ECL_CHARACTERP(piece)) {
        visit(ECL_CHAR_CODE(piece));
        return;
    }
    if (ECL_FIXNUMP(piece)) {
        char digits[24];
        int count = 0;
        cl_fixnum n = ecl_fixnum(piece);
        const bool negative = n < 0;
        unsigned long long magnitude =
            negative ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) visit('-');
        while (count > 0) visit(static_cast<unsigned char>(digits[--count]));
        return;
    }
    const cl_object string = ECL_SYMBOLP(piece) ? ecl_symbol_name(piece) : piece;
    const cl_index length = string_length(string);
    if (ecl_t_of(string) == t_base_string) {
        const ecl_base_char* self = string->base_string.self;
        for (cl_index i = 0; i < length; ++i) visit(self[i]);
    } else {
        const ecl_character* self = string->string.self;
        for (cl_index i = 0; i < length; ++i) visit(self[i]);
    }
}

// The two sinks of a render: one counts the characters and sees whether
// they are all base characters, the other stores them into a string of that
// length.  That is a base string when they are, a quarter of the memory of
// an extended one: the strings of nested elements are most of what a page
// allocates.
constexpr ecl_character kLastBaseChar = 255;

struct Measure {
    cl_index length = 0;
    bool extended = false;
    void put(ecl_character c) {
        ++length;
        extended = extended || c > kLastBaseChar;
    }
    void put_string(cl_object string) {
        const cl_index count = string_length(string);
        length += count;
        if (extended || ecl_t_of(string) == t_base_string) return;
        const ecl_character* self = string->string.self;
        extended = std::any_of(self, self + count, [](ecl_character c) { return c > kLastBaseChar; });
    }
};

template <typename Char>
struct Fill {
    Char* next;
    void put(ecl_character c) { *next++ = static_cast<Char>(c); }
    void put_string(cl_object string) {
        const cl_index length = string_length(string);
        if (ecl_t_of(string) == t_base_string) {
            copy_characters(string->base_string.self, length);
        } else {
            copy_characters(string->string.self, length);
        }
    }
    template <typename From>
    void copy_characters(const From* from, cl_index length) {
        if constexpr (std::is_same_v<From, Char>) {
            next = std::copy_n(from, length, next);
        } else {
            next = std::transform(from, from + length, next, [](From c) { return static_cast<Char>(c); });
        }
    }
};

// Puts the printed form of a piece into SINK: strings as blocks.
template <typename Sink>
void put_piece(cl_object piece, Sink& sink) {
    if (ECL_CONSP(piece)) piece = ECL_CONS_CDR(piece);
    if (is_string(piece)) {
        sink.put_string(piece);
    } else if (ECL_SYMBOLP(piece)) {
        sink.put_string(ecl_symbol_name(piece));
    } else {
        for_each_char(piece, [&](ecl_character c) { sink.put(c); });
    }
}

// Writes the characters of TEXT as they are.
template <typename Sink>
void put_literal(const char* text, Sink& sink) {
    for (; *text != '\0'; ++text) sink.put(static_cast<unsigned char>(*text));
}

// Writes the printed form of a piece lower-cased.
template <typename Sink>
void put_lower(cl_object piece, Sink& sink) {
    for_each_char(piece, [&](ecl_character c) {
        sink.put(c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) : ecl_char_downcase(c));
    });
}

// The part of an element after its tag, as ATTRIBS-CONTENT (closed elements:
// the attributes, ">" and the content) and ATTRIBS (void elements: every
// item a name followed by its value) define it.
template <typename Sink>
void render_attributes(cl_object items, cl_object missing_value, bool void_element, Sink& sink) {
    const auto attribute = [&](cl_object name, cl_object after, cl_object missing) {
        put_literal(" ", sink);
        put_lower(name, sink);
        put_literal("=\"", sink);
        const bool has_value = after != ECL_NIL;
        if (has_value) {
            put_piece(ECL_CONS_CAR(after), sink);
        } else if (missing != ECL_NIL) {
            put_piece(missing, sink);
        }
        put_literal("\"", sink);
        return has_value ? ECL_CONS_CDR(after) : ECL_NIL;
    };
    cl_object rest = items;
    if (void_element) {
        while (rest != ECL_NIL) rest = attribute(ECL_CONS_CAR(rest), ECL_CONS_CDR(rest), ECL_NIL);
        return;
    }
    while (rest != ECL_NIL && starts_attribute(ECL_CONS_CAR(rest))) {
        rest = attribute(ECL_CONS_CAR(rest), ECL_CONS_CDR(rest), missing_value);
    }
    put_literal(">", sink);
    for (; rest != ECL_NIL; rest = ECL_CONS_CDR(rest)) put_piece(ECL_CONS_CAR(rest), sink);
}

// The text of an element: "<", the tag lower-cased, the part after the tag,
// then "/>" for a void element or the closing tag.
template <typename Sink>
void render(cl_object tag, cl_object items, cl_object missing_value, bool void_element, Sink& sink) {
    put_literal("<", sink);
    put_lower(tag, sink);
    render_attributes(items, missing_value, void_element, sink);
    if (void_element) {
        put_literal("/>", sink);
        return;
    }
    put_literal("</", sink);
    put_lower(tag, sink);
    put_literal(">", sink);
}

// A new string of the characters that VISIT puts into a sink, once MEASURE
// has measured them, in one allocation.
template <typename Visit>
cl_object make_measured_string(const Measure& measure, Visit visit) {
    if (measure.extended) {
        const cl_object string = ecl_alloc_simple_extended_string(measure.length);
        Fill<ecl_character> fill{string->string.self};
        visit(fill);
        return string;
    }
    const cl_object string = ecl_alloc_simple_base_string(measure.length);
    Fill<ecl_base_char> fill{string->base_string.self};
    visit(fill);
    return string;
}

// A new string of the characters that VISIT puts into a sink, in one
// allocation: VISIT runs twice, once to measure and once to fill.
template <typename Visit>
cl_object make_string(Visit visit) {
    Measure measure;
    visit(measure);
    return make_measured_string(measure, visit);
}

// The missing value of a closed element's last name: NIL as it prints.
cl_object missing_value_text(PrintMode mode) { return mode.plain_symbols ? nil_text : cl_princ_to_string(ECL_NIL); }

// (%render-element tag args void-p) => the element's string.
cl_object render_element(cl_object tag, cl_object args, cl_object void_p) {
    ensure_symbols();
    const cl_env_ptr env = ecl_process_env();
    const PrintMode mode = current_print_mode();
    const cl_object items = printable_items(args, mode);
    const cl_object printed_tag = printable(tag, mode);
    // A closed element's last name without a value prints NIL as its value.
    const cl_object missing_value = missing_value_text(mode);
    ecl_return1(env,
                make_string([&](auto& sink) { render(printed_tag, items, missing_value, void_p != ECL_NIL, sink); }));
}

// (%render-attributes items void-p) => the part after the tag of an element
// whose argument list is ITEMS: ATTRIBS-CONTENT's string, or ATTRIBS's when
// VOID-P is true.
cl_object render_attributes_native(cl_object items, cl_object void_p) {
    const cl_env_ptr env = ecl_process_env();
    ensure_symbols();
    const PrintMode mode = current_print_mode();
    const cl_object printable = printable_items(items, mode);
    const cl_object missing_value = missing_value_text(mode);
    ecl_return1(env,
                make_string([&](auto& sink) { render_attributes(printable, missing_value, void_p != ECL_NIL, sink); }));
}

// (%flatten x) => the items of X at any depth, in order, without NIL; a
// quoted form is one item.  Signals a type error for a dotted list.
cl_object flatten_native(cl_object x) {
    const cl_env_ptr env = ecl_process_env();
    ensure_symbols();
    ecl_return1(env, flatten(x));
}

// (%cat values) => the printed forms of the flattened VALUES, concatenated.
cl_object cat(cl_object values) {
    ensure_symbols();
    const cl_env_ptr env = ecl_process_env();
    const PrintMode mode = current_print_mode();
    const cl_object items = printable_items(values, mode);
    ecl_return1(env, make_string([&](auto& sink) {
                    for (cl_object cell = items; cell != ECL_NIL; cell = ECL_CONS_CDR(cell)) {
                        put_piece(ECL_CONS_CAR(cell), sink);
                    }
                }));
}

// (%write-text string stream) => STRING, written to STREAM.  Pages print into
// string streams, where WRITE-STRING goes through the stream dispatch once per
// character; here the characters are appended directly.
cl_object write_text(cl_object text, cl_object stream) {
    ensure_symbols();
    const cl_env_ptr env = ecl_process_env();
    const cl_index length = string_length(text);
    const bool direct = ecl_t_of(stream) == t_stream && stream->stream.mode == ecl_smm_string_output &&
                        !stream->stream.closed && ecl_t_of(stream->stream.object0) == t_string &&
                        ECL_ADJUSTABLE_ARRAY_P(stream->stream.object0) &&
                        ECL_ARRAY_HAS_FILL_POINTER_P(stream->stream.object0);
    if (!direct) {
        cl_write_string(2, text, stream);
    } else if (length > 0) {
        const cl_object buffer = stream->stream.object0;
        const cl_index fill = buffer->string.fillp;
        const cl_index needed = fill + length;
        if (needed > buffer->string.dim) {
            const cl_index grown = needed > 2 * buffer->string.dim ? needed : 2 * buffer->string.dim;
            cl_funcall(3, adjust_array_symbol, buffer, ecl_make_fixnum(grown));
        }
        ecl_character* self = buffer->string.self + fill;
        cl_index i = 0;
        for_each_char(text, [&](ecl_character c) {
            if (++i < length) *self++ = c;
        });
        buffer->string.fillp = needed - 1;
        // The last one through the stream, which keeps its column right.
        ecl_write_char(ecl_char(text, length - 1), stream);
    }
    ecl_return1(env, text);
}

// Whether ESCAPES is a proper list of (character . string), as
// %ESCAPE-CHARACTERS takes it; a circular list is none.
bool is_escape_list(cl_object escapes) {
    cl_object slow = escapes;  // half as far down the list
    cl_index index = 0;
    for (cl_object cell = escapes; cell != ECL_NIL; cell = ECL_CONS_CDR(cell), ++index) {
        if (!ECL_CONSP(cell) || (index > 0 && cell == slow)) return false;
        const cl_object entry = ECL_CONS_CAR(cell);
        if (!ECL_CONSP(entry) || !ECL_CHARACTERP(ECL_CONS_CAR(entry)) || !is_string(ECL_CONS_CDR(entry))) {
            return false;
        }
        if (index % 2 == 1) slow = ECL_CONS_CDR(slow);
    }
    return true;
}

// The characters of an escape list and their replacements, looked up for
// each character of a text: an ASCII character in a set of bits first.
struct Escapes {
    cl_object list;
    std::uint64_t ascii[2] = {0, 0};
    bool beyond_ascii = false;

    explicit Escapes(cl_object escapes) : list(escapes) {
        for (cl_object cell = list; cell != ECL_NIL; cell = ECL_CONS_CDR(cell)) {
            const ecl_character c = ECL_CHAR_CODE(ECL_CONS_CAR(ECL_CONS_CAR(cell)));
            if (c < 128) {
                ascii[c / 64] |= std::uint64_t{1} << (c % 64);
            } else {
                beyond_ascii = true;
            }
        }
    }
    // The replacement of C, or NIL when C is not listed.
    cl_object of(ecl_character c) const {
        if (c < 128 ? (ascii[c / 64] >> (c % 64) & 1) == 0 : !beyond_ascii) return ECL_NIL;
        for (cl_object cell = list; cell != ECL_NIL; cell = ECL_CONS_CDR(cell)) {
            const cl_object entry = ECL_CONS_CAR(cell);
            if (ECL_CHAR_CODE(ECL_CONS_CAR(entry)) == c) return ECL_CONS_CDR(entry);
        }
        return ECL_NIL;
    }
};

// (%escape-characters text escapes) => TEXT with each character that
// ESCAPES, a list of (character . string), lists replaced by its string, in
// one pass; TEXT itself when it holds none of them.
cl_object escape_characters(cl_object text, cl_object escapes) {
    const cl_env_ptr env = ecl_process_env();
    constexpr const char* name = "%ESCAPE-CHARACTERS";
    lisp::check_string(name, 1, text);
    if (!is_escape_list(escapes)) {
        // Said as the list of (character . string) that it must be.
        const cl_object entry =
            cl_list(3, lisp::symbol("CL", "CONS"), lisp::symbol("CL", "CHARACTER"), lisp::symbol("CL", "STRING"));
        lisp::signal_wrong_type(name, 2, escapes, cl_list(2, lisp::symbol("CL", "LIST"), entry));
    }
    const Escapes listed(escapes);
    bool replaced = false;
    const auto visit = [&](auto& sink) {
        for_each_char(text, [&](ecl_character c) {
            const cl_object replacement = listed.of(c);
            if (replacement == ECL_NIL) {
                sink.put(c);
            } else {
                replaced = true;
                sink.put_string(replacement);
            }
        });
    };
    Measure measure;
    visit(measure);
    ecl_return1(env, replaced ? make_measured_string(measure, visit) : text);
}

// (%char-index char text start end from-end) => the index of the first (or,
// with FROM-END, the last) CHAR in TEXT from START to before END (NIL: the
// end of TEXT), or NIL.
cl_object char_index(cl_object character, cl_object text, cl_object start, cl_object end, cl_object from_end) {
    const cl_env_ptr env = ecl_process_env();
    constexpr const char* name = "%CHAR-INDEX";
    lisp::check_character(name, 1, character);
    const auto length = static_cast<cl_fixnum>(string_length(lisp::check_string(name, 2, text)));
    const cl_fixnum first = lisp::check_index(name, 3, start, 0, length);
    const cl_fixnum last = end == ECL_NIL ? length : lisp::check_index(name, 4, end, first, length);
    const ecl_character wanted = ECL_CHAR_CODE(character);
    const auto find = [&](const auto* chars) -> cl_object {
        if (from_end != ECL_NIL) {
            for (cl_fixnum i = last; i-- > first;)
                if (chars[i] == wanted) return ecl_make_fixnum(i);
        } else {
            for (cl_fixnum i = first; i < last; ++i)
                if (chars[i] == wanted) return ecl_make_fixnum(i);
        }
        return ECL_NIL;
    };
    ecl_return1(env, ecl_t_of(text) == t_base_string ? find(text->base_string.self) : find(text->string.self));
}

const lisp::Native elements_natives[] = {
    lisp::native<"%RENDER-ELEMENT", render_element>(),
    lisp::native<"%CAT", cat>(),
    lisp::native<"%CHAR-INDEX", char_index>(),
    lisp::native<"%RENDER-ATTRIBUTES", render_attributes_native>(),
    lisp::native<"%FLATTEN", flatten_native>(),
    lisp::native<"%WRITE-TEXT", write_text>(),
    lisp::native<"%ESCAPE-CHARACTERS", escape_characters>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable elements;
const lisp::NativeTable elements = elements_natives;

}  // namespace natives

}  // namespace mivo
