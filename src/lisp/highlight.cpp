// Highlighting through GNU source-highlight's library: a SourceHighlighter
// per language, whose formatters write each element's text as a span with
// its class into one string.
#include "lisp/highlight.hpp"

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/highlightbuilderexception.h>
#include <srchilite/highlightrule.h>
#include <srchilite/highlightstate.h>
#include <srchilite/instances.h>
#include <srchilite/ioexception.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/parserexception.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/sourcehighlighter.h>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "base/text.hpp"
#include "lisp/bridge.hpp"

namespace mivo {

namespace {

// The element names of source-highlight's language definitions that get a
// class; text of any other element is only escaped.
constexpr const char* kElements[] = {
    "keyword",  "type",       "usertype",    "string",   "regexp",   "specialchar", "comment",   "number",
    "preproc",  "symbol",     "function",    "cbracket", "todo",     "classname",   "url",       "variable",
    "label",    "predef_var", "predef_func", "selector", "property", "value",       "attribute", "key",
    "keyquote", "valquote",   "colon",       "paren",    "section",  "atom",        "meta",      "path"};

// The language names a fence uses that source-highlight's lang.map lacks or
// maps otherwise, and the definition file of each; "" is YAML's own.
constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {{"lisp", "lisp.lang"},
                                                                        {"common-lisp", "lisp.lang"},
                                                                        {"commonlisp", "lisp.lang"},
                                                                        {"cl", "lisp.lang"},
                                                                        {"elisp", "lisp.lang"},
                                                                        {"emacs-lisp", "lisp.lang"},
                                                                        {"c", "c.lang"},
                                                                        {"h", "c.lang"},
                                                                        {"cpp", "cpp.lang"},
                                                                        {"c++", "cpp.lang"},
                                                                        {"cxx", "cpp.lang"},
                                                                        {"hpp", "cpp.lang"},
                                                                        {"python", "python.lang"},
                                                                        {"py", "python.lang"},
                                                                        {"python3", "python.lang"},
                                                                        {"javascript", "javascript.lang"},
                                                                        {"js", "javascript.lang"},
                                                                        {"mjs", "javascript.lang"},
                                                                        {"sh", "sh.lang"},
                                                                        {"shell", "sh.lang"},
                                                                        {"bash", "sh.lang"},
                                                                        {"console", "sh.lang"},
                                                                        {"html", "html.lang"},
                                                                        {"htm", "html.lang"},
                                                                        {"css", "css.lang"},
                                                                        {"json", "json.lang"},
                                                                        {"yaml", ""},
                                                                        {"yml", ""}};


// Appends to OUT without clearing it. The double quote is escaped as well, so the same function
// serves element text and the class attribute that code_block_with writes; the apostrophe is not,
// so an attribute filled from here must stand in double quotes. The bytes of multibyte UTF-8
// characters pass through unchanged.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
}

// Writes the text of one element into the output of the highlighter.
class SpanFormatter : public srchilite::Formatter {
  public:
    // OUT is kept as a reference, so the string must outlive the formatter.
    SpanFormatter(std::string& out, std::string css_class) : out_(out), css_class_(std::move(css_class)) {}
    void format(const std::string& text, const srchilite::FormatterParams*) override {
        // Keeps empty spans out of the result.
        if (text.empty()) return;
        if (css_class_.empty()) {
            append_escaped(out_, text);
            return;
        }
        out_ += "<span class=\"";
        // Written unescaped: the classes are "hl-" followed by a name from kElements, none of
        // which holds a character that needs escaping.
        out_ += css_class_;
        out_ += "\">";
        append_escaped(out_, text);
        out_ += "</span>";
    }

  private:
    std::string& out_;
    std::string css_class_;
};

// YAML, as rules of the library's own kind: source-highlight has no
// definition file for it.
srchilite::HighlightStatePtr yaml_state() {
    srchilite::RegexRuleFactory rules;
    srchilite::HighlightStatePtr main(new srchilite::HighlightState());
    // Wraps the bare pointer from the factory at once, so the state shares ownership of the rule.
    // The order of the calls matters: where two rules match at the same place, the one added first
    // wins.
    const auto add = [&](srchilite::HighlightRule* rule) { main->addRule(srchilite::HighlightRulePtr(rule)); };
    // A # opens a comment only at the start of the line or after white space, so a#b stays plain.
    // A compound rule needs one element name per group; "normal" has no class in kElements, so the
    // space before the # is merely escaped.
    add(rules.createCompoundRule({"normal", "comment"}, "(^|[[:space:]])(#.*)"));
    add(rules.createSimpleRule("preproc", "^(---|\\.\\.\\.)(?=[[:space:]]|$)"));
    add(rules.createCompoundRule(
        {"normal", "key", "symbol"},
        "^([[:space:]]*(?:-[[:space:]]+)?)([^[:space:]#'\"\\[\\]{},:&*!|>%@`-][^#:]*?|-[^[:space:]#:][^#:]*?|"
        "\"[^\"]*\"|'[^']*')([[:space:]]*:)(?=[[:space:]]|$)"));
    // The backslash is the escape here, so \" does not end the string.
    add(rules.createLineRule("string", "\"", "\"", "\\\\", false));
    // Two single quotes inside stand for one, so 'it''s' is a single string.
    add(rules.createSimpleRule("string", "'[^']*(?:''[^']*)*'"));
    add(rules.createSimpleRule("label", "[&*][^[:space:],\\[\\]{}]+"));
    add(rules.createSimpleRule("type", "!!?[^[:space:],\\[\\]{}]*"));
    add(rules.createWordListRule("keyword", {"true", "false", "yes", "no", "on", "off", "null"}, false));
    // Kept apart from the word list, whose words are matched at word boundaries, which ~ does not
    // have.
    add(rules.createSimpleRule("keyword", "~(?=[[:space:]]|,|$)"));
    // The checks on both sides keep digits inside longer words from matching: in 1.2.3 the attempt
    // 1.2 is refused for the dot after it, and the 2 for the dot before it, so the whole stays
    // plain, as does the 2 of v2. 1_000 and 0x1F match whole.
    add(rules.createSimpleRule(
        "number",
        "(?<![[:alnum:]_.-])[-+]?(?:0x[[:xdigit:]]+|0o[0-7]+|[0-9][0-9_]*(?:\\.[0-9]*)?(?:[eE][-+]?[0-9]+)?|"
        "\\.inf|\\.nan)(?![[:alnum:]_.:-])"));
    // Covers a list dash, flow punctuation, and the block marks | and > when they end the line, as
    // |- does in "key: |-". The dash of "- name: x" is not reached here, since the key rule comes
    // earlier and takes it as normal text.
    add(rules.createSimpleRule("symbol", "^[[:space:]]*-(?=[[:space:]]|$)|[\\[\\]{},]|[|>][-+]?(?=[[:space:]]*$)"));
    return main;
}

// The highlighter of one language and the string its formatters write to.
struct Highlighter {
    // Declared before the formatters, which hold references to it, so it is made before them and
    // destroyed after them. Those references, and the pointer to formatters below, also mean that
    // a Highlighter must stay where it was built.
    std::string out;
    // The default formatter, with no class, receives the elements that have no formatter of their
    // own.
    srchilite::FormatterManager formatters{srchilite::FormatterPtr(new SpanFormatter(out, ""))};
    srchilite::SourceHighlighter highlighter;

    explicit Highlighter(srchilite::HighlightStatePtr state) : highlighter(std::move(state)) {
        for (const char* element : kElements) {
            formatters.addFormatter(element,
                                    srchilite::FormatterPtr(new SpanFormatter(out, std::string("hl-") + element)));
        }
        highlighter.setFormatterManager(&formatters);
        // Lets the library join neighbouring parts of the same element, giving one span in place
        // of several.
        highlighter.setOptimize(true);
    }

    // CODE highlighted, appended to RESULT: each line on its own, as the
    // library reads them, from its language's first state.
    void highlight(std::string_view code, std::string& result) {
        // Also drops what is left from an earlier call that ended in an exception.
        out.clear();
        // State carries over from line to line, so a comment may span several. Without this reset,
        // a block that ended inside a comment would colour the start of the next block too.
        highlighter.clearStateStack();
        highlighter.setCurrentState(highlighter.getMainState());
        std::size_t start = 0;
        // With "a\nb\n" the lines start at 0 and 2; start then becomes 4, the size, and the loop
        // ends with both line feeds kept. Code without a final line feed leaves by the break and
        // gains none.
        while (start < code.size()) {
            const std::size_t end = code.find('\n', start);
            const std::size_t stop = end == std::string_view::npos ? code.size() : end;
            highlighter.highlightParagraph(std::string(code.substr(start, stop - start)));
            if (end == std::string_view::npos) break;
            out += '\n';
            start = end + 1;
        }
        // Reached after the last line has succeeded, so a failure leaves RESULT as it was.
        result += out;
    }
};

// The definition file of LANGUAGE (lower case), "" for YAML's own, or
// nullopt when there is none.
std::optional<std::string> definition_of(const std::string& language) {
    // The table is searched before lang.map, so its entries win over the library's.
    for (const auto& [name, file] : kLanguages) {
        if (name == language) return std::string(file);
    }
    if (language.empty() || language == "txt") return std::nullopt;
    try {
        std::string file = srchilite::Instances::getLangMap()->getMappedFileName(language);
        // An empty name means that the map has no entry; returned as it is, it would select YAML's
        // definition.
        if (!file.empty()) return file;
    } catch (const srchilite::ParserException&) {
        // Without a readable lang.map only the languages above are known;
        // their highlighting then reports what is missing.
    } catch (const srchilite::IOException&) {
    }
    return std::nullopt;
}

// Guards the map and also the highlighters in it, since each has a single output string and a
// single current state. It is held for the whole of a highlighting, so blocks are done one at a
// time.
std::mutex highlighters_mutex;
// Keyed by file rather than by language, so "py" and "python3" share one highlighter.
std::map<std::string, std::unique_ptr<Highlighter>> highlighters;  // by definition file

// The caller must hold highlighters_mutex, and keep it while using the result.
Highlighter& highlighter_for(const std::string& file) {
    auto found = highlighters.find(file);
    if (found != highlighters.end()) return *found->second;
    // Built completely before it enters the map: if the definition cannot be read, no entry
    // remains and the next call tries again.
    srchilite::HighlightStatePtr state =
        file.empty() ? yaml_state() : srchilite::Instances::getLangDefManager()->getHighlightState(file);
    auto made = std::make_unique<Highlighter>(std::move(state));
    return *highlighters.emplace(file, std::move(made)).first->second;
}

// What the library's own exceptions say, which their what() leaves out.
template <typename Exception>
std::string described(const Exception& exception) {
    std::ostringstream text;
    text << exception;
    std::string description = text.str();
    while (!description.empty() && (description.back() == '\n' || description.back() == ' ')) description.pop_back();
    // Makes one line of a message of several: "a\nb\n" becomes "a b", the last line feed having
    // been trimmed above.
    for (char& c : description) {
        if (c == '\n') c = ' ';
    }
    return description;
}

void append_highlighted(std::string& out, std::string_view code, const std::string& file) {
    const std::lock_guard lock(highlighters_mutex);
    // Composed before the try, so that each handler can put it in front of its reason.
    const std::string what =
        std::string("source-highlight cannot highlight it (") + (file.empty() ? "yaml" : file) + "): ";
    try {
        highlighter_for(file).highlight(code, out);
    } catch (const srchilite::ParserException& exception) {
        throw HighlightFailure(what + described(exception));
    } catch (const srchilite::IOException& exception) {
        throw HighlightFailure(what + described(exception));
    } catch (const srchilite::HighlightBuilderException& exception) {
        throw HighlightFailure(what + described(exception));
    } catch (const std::bad_alloc&) {
        // Passed on unchanged; the handler below would otherwise turn it into a HighlightFailure.
        throw;
    } catch (const std::exception& exception) {
        // Regular expressions that give up on a line (boost's complexity limit).
        throw HighlightFailure(what + exception.what());
    }
}

}  // namespace

namespace {

// The definition of LANGUAGE, in any case of its letters, or none.
std::optional<std::string> definition_for(std::string_view language) {
    if (language.empty()) return std::nullopt;
    return definition_of(text::ascii_lower(language));
}

// The block of CODE in LANGUAGE, highlighted by the definition FILE if any.
std::string code_block_with(std::string_view code, std::string_view language, const std::optional<std::string>& file) {
    std::string html = "<pre><code";
    if (!language.empty()) {
        html += " class=\"language-";
        // The language appears as the caller spelled it, though it is looked up in lower case:
        // "C++" gives class="language-C++" and is found as "c++".
        append_escaped(html, language);
        html += '"';
    }
    html += '>';
    // Tests whether there is a definition, not whether its name is empty: an empty name is YAML's
    // and is highlighted.
    if (file) {
        append_highlighted(html, code, *file);
    } else {
        append_escaped(html, code);
    }
    html += "</code></pre>";
    return html;
}

}  // namespace

// Looks up the name without loading the definition, so highlighting may still fail after a true
// answer.
bool highlightable_language(std::string_view language) { return definition_for(language).has_value(); }

std::string code_block_html(std::string_view code, std::string_view language) {
    return code_block_with(code, language, definition_for(language));
}

HighlightedBlock highlighted_block(std::string_view code, std::string_view language) noexcept {
    // The returned pointers lead into these two strings, which is why the result lasts until this
    // thread's next call.
    thread_local std::string html;
    thread_local std::string failure;
    HighlightedBlock block;
    try {
        const std::optional<std::string> file = definition_for(language);
        // Leaves both html and failure null, which tells an unknown language from a failed one.
        if (!file) return block;
        html = code_block_with(code, language, file);
        html += '\n';
        // Taken after the last append, which may move the string's storage. Nothing after this
        // point throws, so html and failure are never both set.
        block.html = html.c_str();
        block.size = html.size();
    } catch (const std::exception& exception) {
        // Copying the message can itself run out of memory, and an exception leaving this noexcept
        // function would end the program. An empty failure then selects the literal below, which
        // needs no allocation.
        try {
            failure = exception.what();
        } catch (const std::bad_alloc&) {
            failure.clear();
        }
        block.failure = failure.empty() ? "the memory is exhausted" : failure.c_str();
    }
    return block;
}

namespace {

// The C++ strings live and die within this function; the caller receives just the held bytes. A
// LANGUAGE of NIL leaves language_text empty, which gives a block without a class.
lisp::HeldBytes held_block(cl_object code, cl_object language) {
    std::string code_text;
    std::string language_text;
    lisp::to_utf8(code, code_text);
    if (language != ECL_NIL) lisp::to_utf8(language, language_text);
    return lisp::hold(code_block_html(code_text, language_text));
}

// (%highlight code language) => the block, or NIL and why not.
cl_object native_highlight(cl_object code, cl_object language) {
    const cl_env_ptr env = ecl_process_env();
    // Both arguments are checked before any conversion starts.
    lisp::check_string("%HIGHLIGHT", 1, code);
    lisp::check_optional_string("%HIGHLIGHT", 2, language);
    // The reason is copied into a plain array because the exception's own text ends with its
    // handler. A reason longer than 255 bytes is cut.
    struct Outcome {
        lisp::HeldBytes html;
        char failure[256];
    };
    const Outcome outcome = lisp::without_interrupts([&] {
        // Zeroed, so html.data stays null unless held_block succeeds; the test after the lambda
        // relies on that.
        Outcome result{};
        try {
            result.html = held_block(code, language);
        } catch (const HighlightFailure& failure) {
            std::snprintf(result.failure, sizeof result.failure, "%s", failure.what());
        }
        return result;
    });
    if (outcome.html.data == nullptr) ecl_return2(env, ECL_NIL, lisp::from_utf8(outcome.failure));
    ecl_return1(env, lisp::from_held_utf8(outcome.html));
}

const lisp::Native highlight_natives[] = {
    lisp::native<"%HIGHLIGHT", native_highlight>(),
};

}  // namespace

namespace natives {

// A const object at namespace scope has internal linkage by default; this declaration first gives
// the table external linkage, so other source files can refer to it.
extern const lisp::NativeTable highlight;
const lisp::NativeTable highlight = highlight_natives;

}  // namespace natives

}  // namespace mivo
