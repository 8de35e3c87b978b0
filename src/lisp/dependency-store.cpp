// The dependency-store natives (mivo::natives::dependency_store): the
// dependency file read without the Lisp reader.
#include <array>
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
// or a list of pathnames and lists of a keyword and pathnames, such as a
// listing (:PAGES pathname...). A pathname is #P and its quoted name, with
// \" and \\ for themselves and \xHH for the bytes of a name that is not
// UTF-8. The reading also tells whether the text is spaced and its names
// printed exactly as WRITE-HASH writes them (canonical), when writing the
// map read from it gives the same text.
struct Layout {
    lisp::StringCharacters text;
    mutable bool canonical = true;
    // The pathnames made last, by where their text is: most entries name
    // the same few includes, whose vector is then made once.
    struct Made {
        cl_index at = 0;
        cl_index end = 0;
        cl_object vector = ECL_NIL;
    };
    mutable std::array<Made, 8> recent{};
    mutable std::size_t next_recent = 0;
};

constexpr cl_index kUnusual = static_cast<cl_index>(-1);

ecl_character char_of(const Layout& layout, cl_index at) { return layout.text.at(at); }

cl_index skip_space(const Layout& layout, cl_index at) {
    while (at < layout.text.length() && text::is_lisp_whitespace(char_of(layout, at))) ++at;
    return at;
}

// SKIP_SPACE, noting a text that is not canonical unless the space skipped
// is exactly SPACING.
cl_index skip_spacing(const Layout& layout, cl_index at, std::string_view spacing) {
    const cl_index end = skip_space(layout, at);
    bool same = end - at == spacing.size();
    for (cl_index i = 0; same && i < spacing.size(); ++i) same = char_of(layout, at + i) == spacing[i];
    if (!same) layout.canonical = false;
    return end;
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

bool has_empty_part(const Layout& layout, cl_index at, cl_index end) {
    for (; at + 1 < end; ++at) {
        if (char_of(layout, at) == '/' && char_of(layout, at + 1) == '/') return true;
    }
    return false;
}

bool same_text(const Layout& layout, cl_index at, cl_index end, cl_index other_at, cl_index other_end) {
    if (end - at != other_end - other_at) return false;
    // From the end, where names in the same directory differ.
    while (end > at) {
        if (char_of(layout, --end) != char_of(layout, --other_end)) return false;
    }
    return true;
}

// The text from AT to END as a string, a base string when it is ASCII.
cl_object text_between(const Layout& layout, cl_index at, cl_index end) {
    bool ascii = true;
    for (cl_index i = at; ascii && i < end; ++i) ascii = char_of(layout, i) <= 0x7F;
    if (ascii) {
        const cl_object text = ecl_alloc_simple_base_string(end - at);
        for (cl_index i = at; i < end; ++i)
            text->base_string.self[i - at] = static_cast<ecl_base_char>(char_of(layout, i));
        return text;
    }
    const cl_object text = ecl_alloc_simple_extended_string(end - at);
    for (cl_index i = at; i < end; ++i) text->string.self[i - at] = char_of(layout, i);
    return text;
}

// A pathname from AT (#P"..."): where it ends; *OUT is a vector
// of its name's bytes and its printed form, the text from #P to the closing
// quote, or NIL for that when the name is escaped or has an empty part,
// which PRINTED-PATHNAME prints otherwise.
cl_index read_path(const Layout& layout, cl_index at, cl_object* out) {
    if (char_of(layout, at) != '#' || char_of(layout, at + 1) != 'P' || char_of(layout, at + 2) != '"') {
        return kUnusual;
    }
    const QuotedName name = scan_quoted(layout, at + 3);
    if (name.end == kUnusual) return kUnusual;
    // Escapes and empty parts are written otherwise (PRINTED-PATHNAME).
    if (name.escaped || has_empty_part(layout, at + 3, name.end - 1)) layout.canonical = false;
    for (const Layout::Made& made : layout.recent) {
        if (made.vector != ECL_NIL && same_text(layout, made.at, made.end, at, name.end)) {
            *out = made.vector;
            return name.end;
        }
    }
    const cl_object bytes = name_bytes(layout, at + 3, name);
    const std::string_view view(reinterpret_cast<const char*>(bytes->base_string.self), name.bytes);
    cl_object printed = ECL_NIL;
    if (!name.escaped && view.find("//") == std::string_view::npos) printed = text_between(layout, at, name.end);
    const cl_object vector = ecl_alloc_simple_vector(2, ecl_aet_object);
    vector->vector.self.t[0] = bytes;
    vector->vector.self.t[1] = printed;
    *out = vector;
    layout.recent[layout.next_recent] = {at, name.end, vector};
    layout.next_recent = (layout.next_recent + 1) % layout.recent.size();
    return name.end;
}

bool is_word_end(ecl_character c) { return c == 0 || text::is_lisp_whitespace(c) || c == ')'; }

bool is_word_at(const Layout& layout, cl_index at, const char* word) {
    for (; *word != '\0'; ++word, ++at) {
        if (char_of(layout, at) != static_cast<unsigned char>(*word)) return false;
    }
    return is_word_end(char_of(layout, at));
}

// A keyword from AT, as the printer writes one whose name is upper-case
// letters, digits and hyphens: where it ends; *OUT the keyword.
cl_index read_keyword(const Layout& layout, cl_index at, cl_object* out) {
    if (char_of(layout, at) != ':') return kUnusual;
    std::string name;
    for (ecl_character c = char_of(layout, ++at); !is_word_end(c); c = char_of(layout, ++at)) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return kUnusual;
        name += static_cast<char>(c);
    }
    if (name.empty()) return kUnusual;
    *out = ecl_make_keyword(name.c_str());
    return at;
}

// A list from AT (its opening parenthesis) of pathnames and, unless
// INNER, lists of a keyword and pathnames; where it ends.
cl_index read_list(const Layout& layout, cl_index at, bool inner, cl_object* out) {
    if (char_of(layout, at) != '(') return kUnusual;
    at = skip_spacing(layout, at + 1, "");
    // An empty list is written NIL.
    if (char_of(layout, at) == ')' && !inner) layout.canonical = false;
    cl_object head = ECL_NIL;
    cl_object tail = ECL_NIL;
    const auto append = [&](cl_object item) {
        const cl_object cell = ecl_list1(item);
        if (tail == ECL_NIL) {
            head = cell;
        } else {
            ECL_RPLACD(tail, cell);
        }
        tail = cell;
    };
    if (inner) {  // (:PAGES directory source...), and the like
        cl_object keyword = ECL_NIL;
        at = read_keyword(layout, at, &keyword);
        if (at == kUnusual) return kUnusual;
        append(keyword);
        at = skip_spacing(layout, at, char_of(layout, skip_space(layout, at)) == ')' ? "" : " ");
    }
    while (char_of(layout, at) != ')') {
        cl_object item = ECL_NIL;
        at = char_of(layout, at) == '(' && !inner ? read_list(layout, at, true, &item) : read_path(layout, at, &item);
        if (at == kUnusual) return kUnusual;
        append(item);
        at = skip_spacing(layout, at, char_of(layout, skip_space(layout, at)) == ')' ? "" : " ");
    }
    *out = head;
    return at + 1;
}

// The whole text: a plain list of keys and values, or kUnusual.
cl_index read_entries(const Layout& layout, cl_object* out) {
    cl_index at = skip_spacing(layout, 0, "\n");
    cl_object head = ECL_NIL;
    cl_object tail = ECL_NIL;
    if (is_word_at(layout, at, "NIL")) {
        at += 3;
    } else {
        if (char_of(layout, at) != '(') return kUnusual;
        at = skip_spacing(layout, at + 1, "");
        while (char_of(layout, at) != ')') {
            cl_object key = ECL_NIL;
            cl_object value = ECL_NIL;
            at = read_path(layout, at, &key);
            if (at == kUnusual) return kUnusual;
            at = skip_spacing(layout, at, " ");
            if (is_word_at(layout, at, "NIL")) {
                at += 3;
            } else {
                at = read_list(layout, at, false, &value);
                if (at == kUnusual) return kUnusual;
            }
            at = skip_spacing(layout, at, char_of(layout, skip_space(layout, at)) == ')' ? "" : "\n ");
            const cl_object cells = cl_list(2, key, value);
            if (tail == ECL_NIL) {
                head = cells;
            } else {
                ECL_RPLACD(tail, cells);
            }
            tail = ECL_CONS_CDR(cells);
        }
        ++at;
    }
    if (skip_spacing(layout, at, "") != layout.text.length()) return kUnusual;
    *out = head;
    return at;
}

// (%read-dependency-text text) => the plain list of keys and values that
// TEXT, laid out as WRITE-HASH writes the dependency map, holds, with each
// pathname as a vector of its name (byte form) and its printed form (or
// NIL); :UNUSUAL for a text laid out otherwise, which the Lisp reader reads.
// The second value tells whether TEXT is canonical.
cl_object native_read_dependency_text(cl_object text) {
    const cl_env_ptr env = ecl_process_env();
    if (!lisp::is_string(text)) ecl_return1(env, ecl_make_keyword("UNUSUAL"));
    Layout layout{lisp::StringCharacters(text)};
    cl_object entries = ECL_NIL;
    if (read_entries(layout, &entries) == kUnusual) ecl_return1(env, ecl_make_keyword("UNUSUAL"));
    ecl_return2(env, entries, layout.canonical ? ECL_T : ECL_NIL);
}

// (%pause-collection) => NIL: no garbage collection until as many calls of
// %RESUME-COLLECTION. While a large map is read, what it allocates stays
// alive, and a collection would only mark it again and again.
cl_object native_pause_collection() {
    GC_disable();
    ecl_return1(ecl_process_env(), ECL_NIL);
}

// (%resume-collection) => NIL.
cl_object native_resume_collection() {
    GC_enable();
    ecl_return1(ecl_process_env(), ECL_NIL);
}

const lisp::Native dependency_store_natives[] = {
    lisp::native<"%READ-DEPENDENCY-TEXT", native_read_dependency_text>(),
    lisp::native<"%PAUSE-COLLECTION", native_pause_collection>(),
    lisp::native<"%RESUME-COLLECTION", native_resume_collection>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable dependency_store;
const lisp::NativeTable dependency_store = dependency_store_natives;

}  // namespace natives

}  // namespace mivo
