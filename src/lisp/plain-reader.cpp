// The reader of plain page forms: what most page sources are made of (lists,
// strings, symbols, keywords, decimal fixnums, quote and comments), read
// without ECL's reader and giving the very objects READ gives.  Anything
// else (a # or ` form, an escape in a name, a package prefix, a number of
// another kind, a character beyond ASCII outside a string), and any reader
// setting or syntax that is not the standard one, is left to READ, which
// then reads the form from its start.  What was read before the unusual
// part only interned symbols, as READ will again.
//
// It calls ECL to intern symbols and to make conses and strings, which may
// signal, so nothing here holds an object with a destructor.  It reads the
// readtable's entries as ECL 21.2.1 lays them out, so the build compiles it
// only for the ECL versions its tests have passed on (MIVO_NATIVE_READER).
#include "lisp/plain-reader.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/text.hpp"

namespace mivo {

#if MIVO_NATIVE_READER

namespace {

cl_object quote_symbol = ECL_NIL;
cl_object read_base_symbol = ECL_NIL;
cl_object read_suppress_symbol = ECL_NIL;
cl_object readtable_symbol = ECL_NIL;
cl_object package_symbol = ECL_NIL;
cl_object ignore_package_locks_symbol = ECL_NIL;

void ensure_symbols() {
    if (quote_symbol != ECL_NIL) return;
    lisp::set_root(read_base_symbol, lisp::symbol("CL", "*READ-BASE*"));
    lisp::set_root(read_suppress_symbol, lisp::symbol("CL", "*READ-SUPPRESS*"));
    lisp::set_root(readtable_symbol, lisp::symbol("CL", "*READTABLE*"));
    lisp::set_root(package_symbol, lisp::symbol("CL", "*PACKAGE*"));
    lisp::set_root(ignore_package_locks_symbol, lisp::symbol("SI", "*IGNORE-PACKAGE-LOCKS*"));
    lisp::set_root(quote_symbol, lisp::symbol("CL", "QUOTE"));
}

constexpr int kTableSize = 256;  // a readtable's entries: one per base character
// The macro characters whose standard functions are reproduced here.  A )
// ends a list before any macro function is asked, and the others (, ` #)
// are always left to READ.
constexpr char kReaderMacros[] = "\"'(;";

// Whether the syntax of the characters beyond the base ones (a hash table
// or NIL) is the standard one: the same entries, which a copy of the
// readtable shares until a change to a character makes its entry anew.
bool same_extended_syntax(cl_object syntax, cl_object standard) {
    if (syntax == standard) return true;
    if (syntax == ECL_NIL || standard == ECL_NIL) return false;
    if (ecl_t_of(syntax) != t_hashtable || syntax->hash.entries != standard->hash.entries) return false;
    for (cl_index i = 0; i < standard->hash.size; ++i) {
        const ecl_hashtable_entry& entry = standard->hash.data[i];
        if (entry.key != OBJNULL && ecl_gethash_safe(entry.key, syntax, OBJNULL) != entry.value) return false;
    }
    return true;
}

// Whether READTABLE reads as the standard readtable does: upper case, the
// same syntax type for every character, and the standard macro functions
// for the characters read here.
bool has_standard_syntax(cl_object readtable) {
    if (ecl_t_of(readtable) != t_readtable) return false;
    const cl_object standard = cl_core.standard_readtable;
    if (readtable == standard) return true;
    if (readtable->readtable.read_case != ecl_case_upcase) return false;
    if (!same_extended_syntax(readtable->readtable.hash, standard->readtable.hash)) return false;
    const ecl_readtable_entry* table = readtable->readtable.table;
    const ecl_readtable_entry* base = standard->readtable.table;
    for (int c = 0; c < kTableSize; ++c) {
        if (table[c].syntax_type != base[c].syntax_type) return false;
    }
    for (const char* c = kReaderMacros; *c != '\0'; ++c) {
        const auto code = static_cast<unsigned char>(*c);
        if (table[code].dispatch != base[code].dispatch) return false;
    }
    return true;
}

// The symbols a reading has found so far, by a hash of their names: within
// one reading no Lisp code runs that could change what a name finds.
struct SymbolCache {
    static constexpr std::size_t size = 128;
    cl_object symbols[size];  // OBJNULL where empty
    bool keyword[size];       // found in KEYWORD, not *PACKAGE*

    SymbolCache() { std::fill_n(symbols, size, OBJNULL); }
};

// The text being read, up to END.
struct Source {
    lisp::StringCharacters text;
    cl_index end;
    cl_object package;  // *PACKAGE*
    SymbolCache cache;
};

ecl_character char_at(const Source& source, cl_index at) { return source.text.at(at); }

bool is_terminating(ecl_character c) {
    return c == '"' || c == '\'' || c == '(' || c == ')' || c == ',' || c == ';' || c == '`';
}

enum class Read { object, list_end, end_of_text, unusual };

struct Step {
    Read kind;
    cl_object object;
    cl_index next;  // where the reading stopped
};

const Step unusual{Read::unusual, ECL_NIL, 0};

constexpr int kMaxDepth = 256;       // deeper lists go to READ, which has its own limits
constexpr cl_index kMaxToken = 256;  // longer names too
constexpr int kFixnumDigits = 18;    // a decimal of so many digits is a fixnum
static_assert(MOST_POSITIVE_FIXNUM >= 999'999'999'999'999'999, "fixnums of 18 decimal digits");

// Skips blanks and ; comments from AT (a comment takes its newline).
cl_index skip_blanks(const Source& source, cl_index at) {
    while (at < source.end) {
        const ecl_character c = char_at(source, at);
        if (text::is_lisp_whitespace(c)) {
            ++at;
        } else if (c == ';') {
            while (at < source.end && char_at(source, at) != '\n') ++at;
            if (at < source.end) ++at;
        } else {
            break;
        }
    }
    return at;
}

Step read_string(const Source& source, cl_index at) {
    // First the length, then the characters: a string READ makes is always
    // a simple string of CHARACTERs.
    cl_index length = 0;
    cl_index scan = at;
    for (;;) {
        if (scan >= source.end) return unusual;
        const ecl_character c = char_at(source, scan);
        if (c == '"') break;
        scan += c == '\\' ? 2 : 1;
        ++length;
    }
    const cl_object string = ecl_alloc_simple_extended_string(length);
    ecl_character* out = string->string.self;
    for (cl_index i = 0; i < length; ++i, ++at) {
        if (char_at(source, at) == '\\') ++at;
        out[i] = char_at(source, at);
    }
    return {Read::object, string, at + 1};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A decimal integer of at most kFixnumDigits digits, with an optional sign.
bool parse_fixnum(const char* name, cl_index length, cl_fixnum* value) {
    cl_index i = name[0] == '+' || name[0] == '-' ? 1 : 0;
    if (i == length || length - i > kFixnumDigits) return false;
    cl_fixnum magnitude = 0;
    for (cl_index j = i; j < length; ++j) {
        if (!is_digit(name[j])) return false;
        magnitude = magnitude * 10 + (name[j] - '0');
    }
    *value = name[0] == '-' ? -magnitude : magnitude;
    return true;
}

// Whether a name that is no integer is a symbol's and no other number's:
// one that begins with a letter, or has neither a digit nor a dot.
bool is_plain_symbol_name(const char* name, cl_index length) {
    if (is_letter(name[0])) return true;
    for (cl_index i = 0; i < length; ++i) {
        if (is_digit(name[i]) || name[i] == '.') return false;
    }
    return true;
}

// FIND-SYMBOL without the lock that guards packages against other threads:
// only this one runs Lisp.  OBJNULL when NAME is not accessible in PACKAGE.
cl_object find_symbol(cl_object name, cl_object package) {
    cl_object symbol = ecl_gethash_safe(name, package->pack.external, OBJNULL);
    if (symbol != OBJNULL || package == cl_core.keyword_package) return symbol;
    symbol = ecl_gethash_safe(name, package->pack.internal, OBJNULL);
    if (symbol != OBJNULL) return symbol;
    for (cl_object used = package->pack.uses; ECL_CONSP(used); used = ECL_CONS_CDR(used)) {
        symbol = ecl_gethash_safe(name, ECL_CONS_CAR(used)->pack.external, OBJNULL);
        if (symbol != OBJNULL) return symbol;
    }
    return OBJNULL;
}

// The symbol NAME of PACKAGE as READ finds or makes it in *SYMBOL; false for
// one that READ would fail to make: a new symbol in a locked package.
bool intern(char* name, cl_index length, cl_object package, cl_object* symbol) {
    // The name as a base string on the stack: interning copies a new
    // symbol's name, and a package's tables keep only its hash.
    ecl_base_string text{};
    text.t = t_base_string;
    text.elttype = ecl_aet_bc;
    text.displaced = ECL_NIL;
    text.dim = text.fillp = length;
    text.self = reinterpret_cast<ecl_base_char*>(name);
    const auto string = reinterpret_cast<cl_object>(&text);
    *symbol = find_symbol(string, package);
    if (*symbol != OBJNULL) return true;
    if (package->pack.locked && ecl_symbol_value(ignore_package_locks_symbol) == ECL_NIL) return false;
    int flag = 0;
    *symbol = ecl_intern(string, package, &flag);
    return true;
}

std::size_t name_hash(const char* name, cl_index length) {
    std::size_t hash = 2166136261u;
    for (cl_index i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return hash;
}

bool has_name(cl_object symbol, const char* name, cl_index length) {
    const cl_object text = symbol == ECL_NIL ? ECL_NIL_SYMBOL->symbol.name : symbol->symbol.name;
    return ecl_t_of(text) == t_base_string && text->base_string.fillp == length &&
           std::memcmp(text->base_string.self, name, length) == 0;
}

// The symbol NAME (of KEYWORD, or of *PACKAGE*) as READ gives it, through
// the reading's cache; OBJNULL when READ would fail to make it.
cl_object cached_symbol(Source& source, char* name, cl_index length, bool keyword) {
    SymbolCache& cache = source.cache;
    const std::size_t slot = name_hash(name, length) % SymbolCache::size;
    const cl_object cached = cache.symbols[slot];
    if (cached != OBJNULL && cache.keyword[slot] == keyword && has_name(cached, name, length)) return cached;
    cl_object symbol = OBJNULL;
    if (!intern(name, length, keyword ? cl_core.keyword_package : source.package, &symbol)) return OBJNULL;
    cache.symbols[slot] = symbol;
    cache.keyword[slot] = keyword;
    return symbol;
}

Step read_token(Source& source, cl_index at) {
    char name[kMaxToken];
    cl_index length = 0;
    bool keyword = false;
    for (; at < source.end; ++at) {
        const ecl_character c = char_at(source, at);
        if (text::is_lisp_whitespace(c) || is_terminating(c)) break;
        // Escapes, # inside a name, characters that need a case table or
        // are invalid in a name: READ's.
        if (c <= 32 || c >= 127 || c == '\\' || c == '|' || c == '#') return unusual;
        if (c == ':') {
            if (length > 0 || keyword) return unusual;
            keyword = true;
            continue;
        }
        if (length == kMaxToken) return unusual;
        name[length++] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    if (length == 0) return unusual;
    if (!keyword) {
        cl_fixnum value = 0;
        if (!is_letter(name[0]) && parse_fixnum(name, length, &value)) return {Read::object, ecl_make_fixnum(value), at};
        if (!is_plain_symbol_name(name, length)) return unusual;
    }
    const cl_object symbol = cached_symbol(source, name, length, keyword);
    return symbol == OBJNULL ? unusual : Step{Read::object, symbol, at};
}

// Where an object is read: what the end of the text and a ) mean there.
enum class Place { top_level, in_list, after_quote };

Step read_object(Source& source, cl_index at, Place place, int depth);

Step read_list(Source& source, cl_index at, int depth) {
    if (depth == kMaxDepth) return unusual;
    cl_object head = ECL_NIL;
    cl_object tail = ECL_NIL;
    for (;;) {
        const Step element = read_object(source, at, Place::in_list, depth + 1);
        if (element.kind == Read::list_end) return {Read::object, head, element.next};
        if (element.kind != Read::object) return unusual;
        const cl_object cell = ecl_list1(element.object);
        if (tail == ECL_NIL) {
            head = cell;
        } else {
            ECL_RPLACD(tail, cell);
        }
        tail = cell;
        at = element.next;
    }
}

Step read_object(Source& source, cl_index at, Place place, int depth) {
    at = skip_blanks(source, at);
    if (at >= source.end) return place == Place::top_level ? Step{Read::end_of_text, ECL_NIL, at} : unusual;
    switch (char_at(source, at)) {
        case '(':
            return read_list(source, at + 1, depth);
        case ')':
            return place == Place::in_list ? Step{Read::list_end, ECL_NIL, at + 1} : unusual;
        case '"':
            return read_string(source, at + 1);
        case '\'': {
            if (depth == kMaxDepth) return unusual;
            const Step quoted = read_object(source, at + 1, Place::after_quote, depth + 1);
            if (quoted.kind != Read::object) return unusual;
            return {Read::object, cl_list(2, quote_symbol, quoted.object), quoted.next};
        }
        case ',':
        case '`':
        case '#':
            return unusual;
        default:
            return read_token(source, at);
    }
}

// Whether the reader settings are those read here: the standard syntax,
// decimal numbers, forms read, and a package to intern in.
bool standard_settings(Source* source) {
    if (ecl_symbol_value(read_suppress_symbol) != ECL_NIL) return false;
    if (ecl_symbol_value(read_base_symbol) != ecl_make_fixnum(10)) return false;
    if (!has_standard_syntax(ecl_symbol_value(readtable_symbol))) return false;
    const cl_object package = ecl_symbol_value(package_symbol);
    if (!ECL_PACKAGEP(package)) return false;
    source->package = package;
    return true;
}

// How deep READ recurses for a form: every list open and every prefix
// (' ` , #' #. #+ ...) still waiting for its objects is one level of ECL's
// reader, which recurses on the C stack without checking it.  The form is
// scanned in the standard syntax, also when the page has changed the
// readtable: a close estimate then.  A frame is a list (kList) or the number
// of objects a prefix still waits for.
constexpr int kList = -1;

struct NestingScan {
    const lisp::StringCharacters& text;
    cl_index end;
    std::vector<int> frames;

    // An object is complete: the prefixes it completes are too.  True when
    // the top-level form is.
    bool complete_object() {
        while (!frames.empty() && frames.back() != kList) {
            if (--frames.back() > 0) return false;
            frames.pop_back();
        }
        return frames.empty();
    }

    bool is_token_end(ecl_character c) const { return text::is_lisp_whitespace(c) || is_terminating(c); }

    // Past a token (a symbol or number) from AT, escapes included.
    cl_index skip_token(cl_index at) const {
        while (at < end) {
            const ecl_character c = text.at(at);
            if (c == '\\') {
                at += 2;
            } else if (c == '|') {
                for (++at; at < end && text.at(at) != '|'; ++at) {
                    if (text.at(at) == '\\') ++at;
                }
                ++at;
            } else if (is_token_end(c)) {
                break;
            } else {
                ++at;
            }
        }
        return std::min(at, end);
    }

    cl_index skip_string(cl_index at) const {
        for (; at < end && text.at(at) != '"'; ++at) {
            if (text.at(at) == '\\') ++at;
        }
        return std::min(at + 1, end);
    }

    // Past a #| |# comment whose #| ends before AT; such comments nest.
    cl_index skip_block_comment(cl_index at) const {
        int open = 1;
        while (at + 1 < end && open > 0) {
            if (text.at(at) == '|' && text.at(at + 1) == '#') {
                --open;
                at += 2;
            } else if (text.at(at) == '#' && text.at(at + 1) == '|') {
                ++open;
                at += 2;
            } else {
                ++at;
            }
        }
        return open > 0 ? end : at;
    }
};

}  // namespace

NestingBeyond nesting_beyond(cl_object text, cl_index from, cl_index end, std::size_t limit) {
    const lisp::StringCharacters characters(text);
    NestingScan scan{characters, std::min(end, characters.length()), {}};
    cl_index at = from;
    // Returns from the loop at the end of the top-level form or of the text,
    // or where the nesting passes LIMIT.
    while (at < scan.end) {
        const ecl_character c = characters.at(at);
        bool object = false;
        if (text::is_lisp_whitespace(c)) {
            ++at;
        } else if (c == ';') {
            while (at < scan.end && characters.at(at) != '\n') ++at;
        } else if (c == '(') {
            scan.frames.push_back(kList);
            ++at;
        } else if (c == ')') {
            while (!scan.frames.empty() && scan.frames.back() != kList) scan.frames.pop_back();
            if (scan.frames.empty()) return {false, at};
            scan.frames.pop_back();
            ++at;
            object = true;
        } else if (c == '"') {
            at = scan.skip_string(at + 1);
            object = true;
        } else if (c == '\'' || c == '`' || c == ',') {
            scan.frames.push_back(1);
            ++at;
            if (c == ',' && at < scan.end && (characters.at(at) == '@' || characters.at(at) == '.')) ++at;
        } else if (c == '#') {
            cl_index sub = at + 1;
            while (sub < scan.end && characters.at(sub) >= '0' && characters.at(sub) <= '9') ++sub;
            const ecl_character d = characters.at(sub);
            if (d == '|') {
                at = scan.skip_block_comment(sub + 1);
            } else if (d == '\\') {
                at = scan.skip_token(std::min(sub + 2, scan.end));
                object = true;
            } else if (d == '(') {
                at = sub;  // a vector: read as a list
            } else if (d == '#' || d == ':') {
                at = scan.skip_token(sub + 1);
                object = true;
            } else {
                // #+ and #- read a feature expression and then a form.
                scan.frames.push_back(d == '+' || d == '-' ? 2 : 1);
                at = sub + 1;
            }
        } else {
            at = scan.skip_token(at + 1);
            object = true;
        }
        if (scan.frames.size() > limit) return {true, at - 1};
        if (object && scan.complete_object()) return {false, at};
    }
    return {false, at};
}

cl_object read_plain_form(cl_object text, cl_object start, cl_object end, cl_object eof) {
    const cl_env_ptr env = ecl_process_env();
    ensure_symbols();
    const cl_object declined = ECL_NIL;
    if (!lisp::is_string(text) || !ECL_FIXNUMP(start) || !ECL_FIXNUMP(end)) ecl_return2(env, declined, declined);
    const cl_fixnum from = ecl_fixnum(start);
    const cl_fixnum to = ecl_fixnum(end);
    if (from < 0 || to < from || static_cast<cl_index>(to) > lisp::string_length(text)) {
        ecl_return2(env, declined, declined);
    }
    Source source{lisp::StringCharacters(text), static_cast<cl_index>(to), ECL_NIL, {}};
    if (!standard_settings(&source)) ecl_return2(env, declined, declined);
    const Step step = read_object(source, static_cast<cl_index>(from), Place::top_level, 0);
    switch (step.kind) {
        case Read::end_of_text:
            ecl_return2(env, eof, ecl_make_fixnum(step.next));
        case Read::object: {
            // READ takes the blank that ends a top-level form with it; it
            // looks at the character after the form and puts it back, which
            // fails for a NUL: READ's to report.
            cl_index next = step.next;
            if (next < source.end && char_at(source, next) == 0) ecl_return2(env, declined, declined);
            if (next < source.end && text::is_lisp_whitespace(char_at(source, next))) ++next;
            ecl_return2(env, step.object, ecl_make_fixnum(next));
        }
        default:
            ecl_return2(env, declined, declined);
    }
}

#else

// Built with an ECL whose readtable layout the reader was not tested on:
// every form is left to READ.
cl_object read_plain_form(cl_object, cl_object, cl_object, cl_object) {
    ecl_return2(ecl_process_env(), ECL_NIL, ECL_NIL);
}

#endif

}  // namespace mivo
