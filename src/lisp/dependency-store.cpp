// The dependency-store natives (mivo::natives::dependency_store): the
// dependency file read without the Lisp reader.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "lisp/bridge.hpp"

namespace mivo {

namespace {

// The dependency file as WRITE-HASH lays it out, read without the Lisp
// reader: a newline, then NIL or a list of entries, each a pathname and NIL
// or a list of pathnames, listings, (:PAGES pathname...), and outputs,
// (:OUTPUT pathname). A pathname is
// #P and its quoted name, with \" and \\ for themselves and \xHH for the
// bytes of a name that is not UTF-8. The text is read twice, once to check
// it and once to make the objects, so that nothing is held in between.
struct Layout {
    lisp::StringCharacters text;
    bool make;  // false: only check
};

constexpr cl_index kUnusual = static_cast<cl_index>(-1);

ecl_character char_of(const Layout& layout, cl_index at) { return layout.text.at(at); }

cl_index skip_space(const Layout& layout, cl_index at) {
    while (at < layout.text.length() && text::is_lisp_whitespace(char_of(layout, at))) ++at;
    return at;
}

bool is_hex(ecl_character c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int hex_value(ecl_character c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The quoted name from AT (after its opening quote): where it ends (after
// the closing quote), its length in bytes, whether it holds escapes and
// whether it gives its bytes by \xHH.
struct QuotedName {
    cl_index end = kUnusual;
    cl_index bytes = 0;
    bool escaped = false;
    bool byte_escapes = false;
};

QuotedName scan_quoted(const Layout& layout, cl_index at) {
    QuotedName name;
    cl_index text_bytes = 0;  // as UTF-8, when it holds no \xHH
    cl_index raw_bytes = 0;   // as bytes, when it does
    bool beyond_ascii = false;
    for (;;) {
        if (at >= layout.text.length()) return name;
        const ecl_character c = char_of(layout, at);
        if (c == '"') break;
        if (c == '\\') {
            name.escaped = true;
            const ecl_character next = char_of(layout, at + 1);
            if (next == 'x') {
                if (!is_hex(char_of(layout, at + 2)) || !is_hex(char_of(layout, at + 3))) return name;
                name.byte_escapes = true;
                ++raw_bytes;
                at += 4;
                continue;
            }
            if (next != '"' && next != '\\') return name;
            ++text_bytes;
            ++raw_bytes;
            at += 2;
            continue;
        }
        text_bytes += text::utf8_length(c);
        beyond_ascii = beyond_ascii || c > 0x7F;
        ++raw_bytes;
        ++at;
    }
    // A name given in bytes has no other character beyond ASCII.
    if (name.byte_escapes && beyond_ascii) return name;
    name.bytes = name.byte_escapes ? raw_bytes : text_bytes;
    name.end = at + 1;
    return name;
}

// The name's bytes, one character each: the byte form of file names.
cl_object name_bytes(const Layout& layout, cl_index at, const QuotedName& name) {
    const cl_object bytes = ecl_alloc_simple_base_string(name.bytes);
    ecl_base_char* out = bytes->base_string.self;
    while (at < name.end - 1) {
        ecl_character c = char_of(layout, at);
        if (c == '\\') {
            const ecl_character next = char_of(layout, at + 1);
            if (next == 'x') {
                *out++ = static_cast<ecl_base_char>(hex_value(char_of(layout, at + 2)) * 16 +
                                                    hex_value(char_of(layout, at + 3)));
                at += 4;
                continue;
            }
            c = next;
            ++at;
        }
        ++at;
        if (name.byte_escapes) {
            *out++ = static_cast<ecl_base_char>(c);
        } else {
            out = text::encode_utf8(c, out);
        }
    }
    return bytes;
}

// A pathname from AT (#P"..."): where it ends; when making, *OUT is a vector
// of its name's bytes and its printed form, the text from #P to the closing
// quote, or NIL for that when the name is escaped or has an empty part,
// which PRINTED-PATHNAME prints otherwise.
cl_index read_path(const Layout& layout, cl_index at, cl_object* out) {
    if (char_of(layout, at) != '#' || char_of(layout, at + 1) != 'P' || char_of(layout, at + 2) != '"') {
        return kUnusual;
    }
    const QuotedName name = scan_quoted(layout, at + 3);
    if (name.end == kUnusual || !layout.make) return name.end;
    const cl_object bytes = name_bytes(layout, at + 3, name);
    const std::string_view view(reinterpret_cast<const char*>(bytes->base_string.self), name.bytes);
    cl_object printed = ECL_NIL;
    if (!name.escaped && view.find("//") == std::string_view::npos) {
        printed = ecl_alloc_simple_extended_string(name.end - at);
        for (cl_index i = at; i < name.end; ++i) printed->string.self[i - at] = char_of(layout, i);
    }
    const cl_object vector = ecl_alloc_simple_vector(2, ecl_aet_object);
    vector->vector.self.t[0] = bytes;
    vector->vector.self.t[1] = printed;
    *out = vector;
    return name.end;
}

bool is_word_at(const Layout& layout, cl_index at, const char* word) {
    for (; *word != '\0'; ++word, ++at) {
        if (char_of(layout, at) != static_cast<unsigned char>(*word)) return false;
    }
    const ecl_character after = char_of(layout, at);
    return after == 0 || text::is_lisp_whitespace(after) || after == ')';
}

// A list from AT (its opening parenthesis) of pathnames and, unless
// INNER, listings; where it ends.
cl_index read_list(const Layout& layout, cl_index at, bool inner, cl_object* out) {
    if (char_of(layout, at) != '(') return kUnusual;
    at = skip_space(layout, at + 1);
    cl_object head = ECL_NIL;
    cl_object tail = ECL_NIL;
    const auto append = [&](cl_object item) {
        if (!layout.make) return;
        const cl_object cell = ecl_list1(item);
        if (tail == ECL_NIL) {
            head = cell;
        } else {
            ECL_RPLACD(tail, cell);
        }
        tail = cell;
    };
    if (inner) {  // (:PAGES directory source...) or (:OUTPUT file)
        const char* keyword = is_word_at(layout, at, ":PAGES") ? "PAGES" : "OUTPUT";
        if (!is_word_at(layout, at, ":PAGES") && !is_word_at(layout, at, ":OUTPUT")) return kUnusual;
        if (layout.make) append(ecl_make_keyword(keyword));
        at = skip_space(layout, at + 1 + std::strlen(keyword));
    }
    while (char_of(layout, at) != ')') {
        cl_object item = ECL_NIL;
        at = char_of(layout, at) == '(' && !inner ? read_list(layout, at, true, &item) : read_path(layout, at, &item);
        if (at == kUnusual) return kUnusual;
        append(item);
        at = skip_space(layout, at);
    }
    if (layout.make) *out = head;
    return at + 1;
}

// The whole text: a plain list of keys and values, or kUnusual.
cl_index read_entries(const Layout& layout, cl_object* out) {
    cl_index at = skip_space(layout, 0);
    cl_object head = ECL_NIL;
    cl_object tail = ECL_NIL;
    if (is_word_at(layout, at, "NIL")) {
        at += 3;
    } else {
        if (char_of(layout, at) != '(') return kUnusual;
        at = skip_space(layout, at + 1);
        while (char_of(layout, at) != ')') {
            cl_object key = ECL_NIL;
            cl_object value = ECL_NIL;
            at = read_path(layout, at, &key);
            if (at == kUnusual) return kUnusual;
            at = skip_space(layout, at);
            if (is_word_at(layout, at, "NIL")) {
                at += 3;
            } else {
                at = read_list(layout, at, false, &value);
                if (at == kUnusual) return kUnusual;
            }
            at = skip_space(layout, at);
            if (layout.make) {
                const cl_object cells = cl_list(2, key, value);
                if (tail == ECL_NIL) {
                    head = cells;
                } else {
                    ECL_RPLACD(tail, cells);
                }
                tail = ECL_CONS_CDR(cells);
            }
        }
        ++at;
    }
    if (skip_space(layout, at) != layout.text.length()) return kUnusual;
    *out = head;
    return at;
}

// (%read-dependency-text text) => the plain list of keys and values that
// TEXT, laid out as WRITE-HASH writes the dependency map, holds, with each
// pathname as a vector of its name (byte form) and its printed form (or
// NIL); :UNUSUAL for a text laid out otherwise, which the Lisp reader reads.
cl_object native_read_dependency_text(cl_object text) {
    const cl_env_ptr env = ecl_process_env();
    if (!lisp::is_string(text)) ecl_return1(env, ecl_make_keyword("UNUSUAL"));
    Layout layout{lisp::StringCharacters(text), false};
    cl_object entries = ECL_NIL;
    if (read_entries(layout, &entries) == kUnusual) ecl_return1(env, ecl_make_keyword("UNUSUAL"));
    layout.make = true;
    read_entries(layout, &entries);
    ecl_return1(env, entries);
}

const lisp::Native dependency_store_natives[] = {
    lisp::native<"%READ-DEPENDENCY-TEXT", native_read_dependency_text>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable dependency_store;
const lisp::NativeTable dependency_store = dependency_store_natives;

}  // namespace natives

}  // namespace mivo
