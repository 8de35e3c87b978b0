// Front matter and data files, read by their own libraries: YAML by libyaml,
// TOML by toml++, JSON by nlohmann-json. A parser's result becomes a tree of
// plain values first, made while Lisp interrupts wait and C++ objects may
// live; the Lisp values are made from that tree once those objects are gone.
#include <toml++/toml.h>
#include <yaml.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/markdown-pages.hpp"
#include "base/text.hpp"
#include "lisp/bridge.hpp"

namespace mivo {

namespace {

// Deeper data is refused: the trees are walked recursively, and no menu or
// author list comes near it.
constexpr std::size_t kMaxDepth = 100;
// YAML aliases repeat values; these bound what a small file can expand to.
constexpr std::size_t kMaxValues = 1'000'000;
constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;

enum class Kind : unsigned char { null, yes, no, string, integer, real, sequence, mapping };

// One value of the tree, which lists them in preorder. Plain data.
struct Value {
    Kind kind = Kind::null;
    int radix = 10;               // of an integer's digits
    double real = 0;              // of a real
    std::size_t text_start = 0;   // a string's, a key's or an integer's text
    std::size_t text_length = 0;  // (an optional '-', then digits)
    std::size_t count = 0;        // children: a mapping's are its keys and values in turn
    std::size_t size = 1;         // values in the subtree, this one included
    std::size_t height = 1;       // levels in the subtree
};

std::string too_deep() { return "the data nests deeper than " + std::to_string(kMaxDepth) + " levels"; }

struct Position {
    std::size_t line = 1;    // from 1
    std::size_t column = 1;  // from 1, in characters
};

struct Failure {
    std::string message;
    Position at;
};

// Where OFFSET of the UTF-8 TEXT is.
Position position_at(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    Position position;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    for (std::size_t i = line_start; i < offset; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position.column;
    }
    return position;
}

// Where offsets of one UTF-8 text are, asked mostly in increasing order (a
// reader's progress), each found from the last one asked.
class PositionCursor {
  public:
    explicit PositionCursor(std::string_view text) : text_(text) {}
    Position at(std::size_t offset) {
        offset = std::min(offset, text_.size());
        if (offset < offset_) *this = PositionCursor(text_);
        for (; offset_ < offset; ++offset_) {
            if (text_[offset_] == '\n') {
                ++position_.line;
                position_.column = 1;
            } else if ((static_cast<unsigned char>(text_[offset_]) & 0xC0) != 0x80) {
                ++position_.column;
            }
        }
        return position_;
    }

  private:
    std::string_view text_;
    std::size_t offset_ = 0;
    Position position_;
};

// The key as a keyword names it, for finding keys that make the same one.
std::string keyword_text(std::string_view key) {
    std::string name(key);
    for (char& c : name) {
        if (c == '_') c = '-';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

// The tree that the parsers' drivers make, one value at a time.
class TreeBuilder {
  public:
    std::vector<Value> values;
    std::string text;
    std::optional<Failure> failure;

    bool done() const { return failure.has_value(); }
    bool expecting_key() const {
        return !open_.empty() && values[open_.back().index].kind == Kind::mapping &&
               values[open_.back().index].count % 2 == 0;
    }

    bool fail(std::string message, Position at) {
        if (!failure) failure = Failure{std::move(message), at};
        return false;
    }

    bool string(std::string_view chars, Position at) { return add(Kind::string, chars, at); }
    bool integer(std::string_view digits, int radix, Position at) {
        if (!add(Kind::integer, digits, at)) return false;
        values.back().radix = radix;
        return true;
    }
    bool real(double number, Position at) {
        if (!add(Kind::real, {}, at)) return false;
        values.back().real = number;
        return true;
    }
    bool atom(Kind kind, Position at) { return add(kind, {}, at); }

    // Each value of a mapping comes after its key: a string.
    bool key(std::string_view name, Position at) {
        std::string normal = keyword_text(name);
        auto& keys = open_.back().keys;
        if (const auto seen = keys.find(normal); seen != keys.end()) {
            return fail(seen->second == name
                            ? "the key " + std::string(name) + " is given twice"
                            : "the keys " + seen->second + " and " + std::string(name) + " name the same keyword",
                        at);
        }
        keys.emplace(std::move(normal), std::string(name));
        std::string keyword(name);
        for (char& c : keyword) {
            if (c == '_') c = '-';
        }
        return add(Kind::string, keyword, at);
    }

    bool open(Kind kind, Position at) {
        if (open_.size() >= kMaxDepth) {
            return fail(too_deep(), at);
        }
        if (!add(kind, {}, at)) return false;
        open_.push_back({values.size() - 1, {}, 0});
        return true;
    }

    void close() {
        const Open finished = std::move(open_.back());
        open_.pop_back();
        Value& value = values[finished.index];
        value.size = values.size() - finished.index;
        value.height = finished.height + 1;
        if (!open_.empty()) open_.back().height = std::max(open_.back().height, value.height);
    }

    // A copy of the finished value at FIRST, for a YAML alias.
    bool copy(std::size_t first, Position at) {
        const Value original = values[first];
        if (open_.size() + original.height > kMaxDepth) {
            return fail(too_deep(), at);
        }
        std::size_t bytes = 0;
        for (std::size_t i = first; i < first + original.size; ++i) bytes += values[i].text_length;
        if (values.size() + original.size > kMaxValues || text.size() + bytes > kMaxTextBytes) {
            return fail("its aliases repeat more values than a data file may hold", at);
        }
        if (!attach(original.height, at)) return false;
        for (std::size_t i = first; i < first + original.size; ++i) {
            Value value = values[i];
            const std::string chars = text.substr(value.text_start, value.text_length);
            value.text_start = text.size();
            text += chars;
            values.push_back(value);
        }
        return true;
    }

  private:
    struct Open {
        std::size_t index;
        std::map<std::string, std::string> keys;  // a mapping's, as keywords, with the key first written
        std::size_t height;                       // of its tallest child
    };
    std::vector<Open> open_;

    // Counts a new value of HEIGHT levels in the open collection.
    bool attach(std::size_t height, Position at) {
        if (values.size() >= kMaxValues) return fail("it holds more values than a data file may hold", at);
        if (open_.empty()) return true;
        ++values[open_.back().index].count;
        open_.back().height = std::max(open_.back().height, height);
        return true;
    }

    bool add(Kind kind, std::string_view chars, Position at) {
        if (text.size() + chars.size() > kMaxTextBytes) return fail("it holds more text than a data file may hold", at);
        if (!attach(1, at)) return false;
        Value value;
        value.kind = kind;
        value.text_start = text.size();
        value.text_length = chars.size();
        text += chars;
        values.push_back(value);
        return true;
    }
};

// ---------------------------------------------------------------------------
// YAML, by libyaml's events, with plain scalars typed by the YAML 1.2 core
// schema.

bool all_of(std::string_view text, const char* allowed) {
    return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

bool is_float_text(std::string_view text) {
    // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) return false;
    } else {
        if (digits() == 0) return false;
        if (i < text.size() && text[i] == '.') {
            ++i;
            digits();
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        if (digits() == 0) return false;
    }
    return i == text.size();
}

bool add_plain_scalar(TreeBuilder& tree, std::string_view text, Position at) {
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
        return tree.atom(Kind::null, at);
    }
    if (text == "true" || text == "True" || text == "TRUE") return tree.atom(Kind::yes, at);
    if (text == "false" || text == "False" || text == "FALSE") return tree.atom(Kind::no, at);
    const bool signed_text = text[0] == '-' || text[0] == '+';
    if (all_of(text.substr(signed_text ? 1 : 0), "0123456789")) {
        return tree.integer(text[0] == '+' ? text.substr(1) : text, 10, at);
    }
    if (text.size() > 2 && text.starts_with("0o") && all_of(text.substr(2), "01234567")) {
        return tree.integer(text.substr(2), 8, at);
    }
    if (text.size() > 2 && text.starts_with("0x") && all_of(text.substr(2), "0123456789abcdefABCDEF")) {
        return tree.integer(text.substr(2), 16, at);
    }
    const std::string_view unsigned_text = text.substr(signed_text ? 1 : 0);
    if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
        const double infinity = std::numeric_limits<double>::infinity();
        return tree.real(text[0] == '-' ? -infinity : infinity, at);
    }
    if (text == ".nan" || text == ".NaN" || text == ".NAN") {
        return tree.real(std::numeric_limits<double>::quiet_NaN(), at);
    }
    if (is_float_text(text)) {
        double number = 0;
        const std::string_view digits = text[0] == '+' ? text.substr(1) : text;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error != std::errc{} || end != digits.data() + digits.size()) {
            return tree.fail("the number " + std::string(text) + " is beyond a double float's range", at);
        }
        return tree.real(number, at);
    }
    return tree.string(text, at);
}

Position mark_position(const yaml_mark_t& mark) { return {mark.line + 1, mark.column + 1}; }

struct YamlParser {
    yaml_parser_t parser;
    explicit YamlParser(std::string_view text) {
        if (yaml_parser_initialize(&parser) == 0) throw std::bad_alloc();
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    }
    ~YamlParser() { yaml_parser_delete(&parser); }
    YamlParser(const YamlParser&) = delete;
    YamlParser& operator=(const YamlParser&) = delete;
};

struct YamlEvent {
    yaml_event_t event{};
    ~YamlEvent() { yaml_event_delete(&event); }
};

std::string_view scalar_text(const yaml_event_t& event) {
    return {reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length};
}

std::string anchor_of(const unsigned char* anchor) {
    return anchor != nullptr ? reinterpret_cast<const char*>(anchor) : "";
}

// The YAML reader's state besides the tree: anchors and the open collections' anchors.
struct YamlReading {
    TreeBuilder& tree;
    std::map<std::string, std::size_t> anchors;             // each finished anchored value's first index
    std::vector<std::pair<std::string, std::size_t>> open;  // anchor and index of each open collection
    int documents = 0;
};

bool yaml_scalar(YamlReading& reading, const yaml_event_t& event) {
    TreeBuilder& tree = reading.tree;
    const Position at = mark_position(event.start_mark);
    const std::string_view text = scalar_text(event);
    const std::size_t index = tree.values.size();
    const char* tag = reinterpret_cast<const char*>(event.data.scalar.tag);
    const bool plain =
        event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && (tag == nullptr || std::strcmp(tag, YAML_STR_TAG) != 0);
    const bool added = tree.expecting_key() ? tree.key(text, at)
                       : plain              ? add_plain_scalar(tree, text, at)
                                            : tree.string(text, at);
    if (added && event.data.scalar.anchor != nullptr) reading.anchors[anchor_of(event.data.scalar.anchor)] = index;
    return added;
}

bool yaml_alias(YamlReading& reading, const yaml_event_t& event) {
    const Position at = mark_position(event.start_mark);
    const std::string name = anchor_of(event.data.alias.anchor);
    if (reading.tree.expecting_key())
        return reading.tree.fail("the alias *" + name + " stands where a key must be written", at);
    const auto found = reading.anchors.find(name);
    if (found == reading.anchors.end()) {
        for (const auto& [anchor, index] : reading.open) {
            if (anchor == name) return reading.tree.fail("the alias *" + name + " is inside the value it names", at);
        }
        return reading.tree.fail("the alias *" + name + " names no anchor before it", at);
    }
    return reading.tree.copy(found->second, at);
}

bool yaml_open(YamlReading& reading, const yaml_event_t& event, Kind kind, const unsigned char* anchor) {
    const Position at = mark_position(event.start_mark);
    if (reading.tree.expecting_key())
        return reading.tree.fail("a key must be a single value, not a list or mapping", at);
    if (!reading.tree.open(kind, at)) return false;
    reading.open.emplace_back(anchor_of(anchor), reading.tree.values.size() - 1);
    return true;
}

void yaml_close(YamlReading& reading) {
    reading.tree.close();
    const auto [anchor, index] = reading.open.back();
    reading.open.pop_back();
    if (!anchor.empty()) reading.anchors[anchor] = index;
}

// One event into the tree; false when the reading ends (a failure, or the
// stream's end).
bool yaml_event(YamlReading& reading, const yaml_event_t& event) {
    switch (event.type) {
        case YAML_DOCUMENT_START_EVENT:
            if (++reading.documents > 1) {
                return reading.tree.fail("a second YAML document begins here; the data is one document",
                                         mark_position(event.start_mark));
            }
            return true;
        case YAML_SCALAR_EVENT: return yaml_scalar(reading, event);
        case YAML_ALIAS_EVENT: return yaml_alias(reading, event);
        case YAML_SEQUENCE_START_EVENT:
            return yaml_open(reading, event, Kind::sequence, event.data.sequence_start.anchor);
        case YAML_MAPPING_START_EVENT: return yaml_open(reading, event, Kind::mapping, event.data.mapping_start.anchor);
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: yaml_close(reading); return true;
        case YAML_STREAM_END_EVENT: return false;
        default: return true;
    }
}

void read_yaml(std::string_view text, TreeBuilder& tree) {
    YamlParser parser(text);
    YamlReading reading{tree, {}, {}, 0};
    for (;;) {
        YamlEvent event;
        if (!yaml_parser_parse(&parser.parser, &event.event)) {
            const yaml_parser_t& state = parser.parser;
            std::string message = state.problem != nullptr ? state.problem : "the YAML cannot be read";
            if (state.context != nullptr) message += std::string(" ") + state.context;
            // The reader, which checks the characters, tells where by the offset alone.
            tree.fail(message, state.error == YAML_READER_ERROR ? position_at(text, state.problem_offset)
                                                                : mark_position(state.problem_mark));
            return;
        }
        if (!yaml_event(reading, event.event)) return;
    }
}

// ---------------------------------------------------------------------------
// TOML, by toml++. Its tables are kept in key order; each table's keys are
// put back in the order they were written. Dates and times stay the text
// they were written as.

Position region_position(const toml::source_position& position) { return {position.line, position.column}; }

// The offset of POSITION in the UTF-8 TEXT, or nullopt past its end.
std::optional<std::size_t> offset_of(std::string_view text, const toml::source_position& position) {
    std::size_t offset = 0;
    for (std::size_t line = 1; line < position.line; ++line) {
        offset = text.find('\n', offset);
        if (offset == std::string_view::npos) return std::nullopt;
        ++offset;
    }
    for (std::size_t column = 1; column < position.column; ++column) {
        if (offset >= text.size()) return std::nullopt;
        ++offset;
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) ++offset;
    }
    return offset;
}

std::string written_text(std::string_view text, const toml::node& node) {
    const auto start = offset_of(text, node.source().begin);
    const auto end = offset_of(text, node.source().end);
    if (start && end && *start < *end) return std::string(text.substr(*start, *end - *start));
    std::ostringstream printed;
    node.visit([&](const auto& value) { printed << value; });
    return printed.str();
}

bool read_toml_node(std::string_view text, const toml::node& node, TreeBuilder& tree) {
    const Position at = region_position(node.source().begin);
    if (const toml::table* table = node.as_table()) {
        if (!tree.open(Kind::mapping, at)) return false;
        std::vector<std::pair<const toml::key*, const toml::node*>> entries;
        for (const auto& [key, value] : *table) entries.emplace_back(&key, &value);
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            const auto& p = a.first->source().begin;
            const auto& q = b.first->source().begin;
            return p.line != q.line ? p.line < q.line : p.column < q.column;
        });
        for (const auto& [key, value] : entries) {
            if (!tree.key(key->str(), region_position(key->source().begin)) || !read_toml_node(text, *value, tree)) {
                return false;
            }
        }
        tree.close();
        return true;
    }
    if (const toml::array* array = node.as_array()) {
        if (!tree.open(Kind::sequence, at)) return false;
        for (const toml::node& element : *array) {
            if (!read_toml_node(text, element, tree)) return false;
        }
        tree.close();
        return true;
    }
    if (const auto* string = node.as_string()) return tree.string(string->get(), at);
    if (const auto* integer = node.as_integer()) return tree.integer(std::to_string(integer->get()), 10, at);
    if (const auto* floating = node.as_floating_point()) return tree.real(floating->get(), at);
    if (const auto* boolean = node.as_boolean()) return tree.atom(boolean->get() ? Kind::yes : Kind::no, at);
    return tree.string(written_text(text, node), at);  // a date, a time, or both
}

// Where the string that starts at AT of the TOML TEXT ends (past its
// closing quote; at the line's end for an unclosed one-line string).
std::size_t toml_string_end(std::string_view text, std::size_t at) {
    const char quote = text[at];
    const bool escapes = quote == '"';
    if (text.substr(at, 3) == std::string(3, quote)) {
        for (std::size_t i = at + 3; i < text.size(); ++i) {
            if (escapes && text[i] == '\\') {
                ++i;
            } else if (text.substr(i, 3) == std::string(3, quote)) {
                return i + 3;
            }
        }
        return text.size();
    }
    std::size_t i = at + 1;
    for (; i < text.size() && text[i] != '\n'; ++i) {
        if (escapes && text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
            ++i;
        } else if (text[i] == quote) {
            return i + 1;
        }
    }
    return i;
}

// The offset of the first dot that gives a dotted key more than kMaxDepth
// parts, or nullopt. toml++ makes a table for each part, and a few hundred
// thousand of them would overflow the stack as they are freed; so such a
// key is refused before toml++ sees it. A key's parts are bare words and
// quoted strings, with blanks and dots between them; anything else ends it.
std::optional<std::size_t> overlong_dotted_key(std::string_view text) {
    std::size_t dots = 0;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            i = toml_string_end(text, i);
        } else if (c == '.') {
            if (++dots > kMaxDepth - 1) return i;
            ++i;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                   c == ' ' || c == '\t') {
            ++i;
        } else if (c == '#') {
            i = std::min(text.find('\n', i), text.size());
        } else {
            dots = 0;
            ++i;
        }
    }
    return std::nullopt;
}

void read_toml(std::string_view text, TreeBuilder& tree) {
    if (const auto dot = overlong_dotted_key(text)) {
        tree.fail(too_deep(), position_at(text, *dot));
        return;
    }
    try {
        const toml::table table = toml::parse(text);
        read_toml_node(text, table, tree);
    } catch (const toml::parse_error& error) {
        tree.fail(std::string(error.description()), region_position(error.source().begin));
    }
}

// ---------------------------------------------------------------------------
// JSON, by nlohmann-json's SAX parser, which tells where it is only through
// the bytes its input iterator has been advanced over.

class CountingIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        if (furthest_ != nullptr && at_ > *furthest_) *furthest_ = at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

  private:
    const char* at_ = nullptr;
    const char** furthest_ = nullptr;
};

class JsonReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    JsonReader(std::string_view text, TreeBuilder& tree)
        : text_(text), tree_(tree), furthest_(text.data()), positions_(text) {}

    bool read() {
        nlohmann::json::sax_parse(CountingIterator(text_.data(), &furthest_),
                                  CountingIterator(text_.data() + text_.size(), nullptr), this);
        return !tree_.done();
    }

    bool null() override { return tree_.atom(Kind::null, here()); }
    bool boolean(bool value) override { return tree_.atom(value ? Kind::yes : Kind::no, here()); }
    bool number_integer(number_integer_t value) override { return tree_.integer(std::to_string(value), 10, here()); }
    bool number_unsigned(number_unsigned_t value) override { return tree_.integer(std::to_string(value), 10, here()); }
    bool number_float(number_float_t value, const string_t& written) override {
        // An integer too large for 64 bits comes as a float: it stays exact.
        const bool negative = written.starts_with('-');
        if (all_of(std::string_view(written).substr(negative ? 1 : 0), "0123456789")) {
            return tree_.integer(written, 10, here());
        }
        return tree_.real(value, here());
    }
    bool string(string_t& value) override { return tree_.string(value, here()); }
    bool binary(binary_t&) override { return tree_.fail("JSON holds no binary values", here()); }
    bool start_object(std::size_t) override { return tree_.open(Kind::mapping, here()); }
    bool key(string_t& value) override { return tree_.key(value, key_start()); }
    bool end_object() override {
        tree_.close();
        return true;
    }
    bool start_array(std::size_t) override { return tree_.open(Kind::sequence, here()); }
    bool end_array() override {
        tree_.close();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ...": the part
        // after the position.
        std::string_view message = error.what();
        if (const std::size_t colon = message.find(": "); colon != std::string_view::npos) {
            message.remove_prefix(colon + 2);
        }
        return tree_.fail(std::string(message), position_at(text_, position == 0 ? 0 : position - 1));
    }

  private:
    std::string_view text_;
    TreeBuilder& tree_;
    const char* furthest_;
    // Every value asks where it is: counted from the last place asked, not
    // from the start of the text each time.
    PositionCursor positions_;

    // The last byte read: the last of the token just read.
    std::size_t last_read() const {
        const auto read = static_cast<std::size_t>(furthest_ - text_.data());
        return read == 0 ? 0 : read - 1;
    }
    Position here() { return positions_.at(last_read()); }
    // The opening quote of the key that has just been read.
    Position key_start() {
        std::size_t at = last_read();
        while (at > 0) {
            --at;
            if (text_[at] != '"') continue;
            std::size_t backslashes = 0;
            while (at >= backslashes + 1 && text_[at - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 0) break;
        }
        return positions_.at(at);
    }
};

void read_json(std::string_view text, TreeBuilder& tree) {
    JsonReader reader(text, tree);
    reader.read();
}

// ---------------------------------------------------------------------------
// The tree as plain data, for the Lisp side.

enum class Format { yaml, toml, json };

// What a reading made: the tree, or a failure at LINE and COLUMN. Plain
// data in memory of its own, given back by `release`.
struct PlainReading {
    Value* values = nullptr;
    std::size_t value_count = 0;
    char* text = nullptr;
    char* failure = nullptr;
    std::size_t line = 0;
    std::size_t column = 0;
    FrontMatter front_matter = FrontMatter::none;  // what a file's beginning holds
    std::size_t body_start = 0;                    // where its Markdown begins (a character index)
};

char* copy_chars(std::string_view chars) {
    auto* copy = static_cast<char*>(std::malloc(chars.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, chars.data(), chars.size());
    copy[chars.size()] = '\0';
    return copy;
}

void release(PlainReading& reading) {
    std::free(reading.values);
    std::free(reading.text);
    std::free(reading.failure);
    reading.values = nullptr;
    reading.text = nullptr;
    reading.failure = nullptr;
}

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::sequence: return "a list";
        case Kind::string: return "a string";
        case Kind::integer:
        case Kind::real: return "a number";
        default: return "a single value";
    }
}

// Reads the UTF-8 TEXT as FORMAT; a front matter (MAPPING_ONLY) must be a
// mapping or nothing. Positions are moved down by LINE_OFFSET lines.
PlainReading read_plain(std::string_view text, Format format, bool mapping_only, std::size_t line_offset) {
    TreeBuilder tree;
    switch (format) {
        case Format::yaml: read_yaml(text, tree); break;
        case Format::toml: read_toml(text, tree); break;
        case Format::json: read_json(text, tree); break;
    }
    if (!tree.failure && mapping_only && !tree.values.empty() && tree.values[0].kind != Kind::mapping &&
        tree.values[0].kind != Kind::null) {
        tree.fail(
            std::string("the front matter is ") + kind_name(tree.values[0].kind) + ", not a mapping of keys to values",
            {1, 1});
    }
    PlainReading reading;
    try {
        if (tree.failure) {
            reading.failure = copy_chars(tree.failure->message);
            reading.line = tree.failure->at.line + line_offset;
            reading.column = tree.failure->at.column;
            return reading;
        }
        reading.text = copy_chars(tree.text);
        reading.value_count = tree.values.size();
        reading.values = static_cast<Value*>(std::malloc(std::max<std::size_t>(1, tree.values.size()) * sizeof(Value)));
        if (reading.values == nullptr) throw std::bad_alloc();
        std::copy(tree.values.begin(), tree.values.end(), reading.values);
    } catch (...) {
        release(reading);
        throw;
    }
    return reading;
}

// The characters [START, END) of a Lisp string as UTF-8.
std::string utf8_of(const lisp::StringCharacters& characters, cl_index start, cl_index end) {
    std::string utf8;
    char buffer[4];
    for (cl_index i = start; i < end; ++i) {
        const char* stop = text::encode_utf8(static_cast<char32_t>(characters.at(i)), buffer);
        utf8.append(buffer, static_cast<std::size_t>(stop - buffer));
    }
    return utf8;
}

// Whether the characters [START, END) are FENCE, perhaps with blanks after it.
bool is_fence_line(const lisp::StringCharacters& characters, cl_index start, cl_index end, std::string_view fence) {
    while (end > start &&
           (characters.at(end - 1) == ' ' || characters.at(end - 1) == '\t' || characters.at(end - 1) == '\r')) {
        --end;
    }
    if (end - start != fence.size()) return false;
    for (std::size_t i = 0; i < fence.size(); ++i) {
        if (characters.at(start + i) != static_cast<unsigned char>(fence[i])) return false;
    }
    return true;
}

// The front matter of a Markdown file's TEXT: its kind, and the tree of
// the text between its fence lines, or a failure.
PlainReading read_front_matter(cl_object text) {
    const lisp::StringCharacters characters(text);
    const std::string head = utf8_of(characters, 0, std::min<cl_index>(characters.length(), front_matter_head_size));
    const FrontMatter kind = front_matter_of(head);
    if (kind == FrontMatter::none) return {};
    const std::string_view fence = kind == FrontMatter::yaml ? "---" : "+++";
    cl_index start = 0;
    while (characters.at(start) != '\n') ++start;  // the first line is the opening fence
    ++start;
    for (cl_index line = start; line < characters.length();) {
        cl_index end = line;
        while (end < characters.length() && characters.at(end) != '\n') ++end;
        if (is_fence_line(characters, line, end, fence)) {
            PlainReading reading = read_plain(utf8_of(characters, start, line),
                                              kind == FrontMatter::yaml ? Format::yaml : Format::toml, true, 1);
            reading.front_matter = kind;
            reading.body_start = std::min(end + 1, characters.length());
            return reading;
        }
        line = end + 1;
    }
    PlainReading reading;
    reading.front_matter = kind;
    reading.failure = copy_chars("the front matter has no closing " + std::string(fence) + " line");
    reading.line = 1;
    reading.column = 1;
    return reading;
}

// ---------------------------------------------------------------------------
// The plain tree as Lisp values. Nothing here holds a C++ object.

cl_object lisp_integer(std::string_view digits, int radix) {
    long number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number, radix);
    if (error == std::errc{} && end == digits.data() + digits.size()) return ecl_make_integer(number);
    return cl_parse_integer(3, lisp::from_bytes(digits), ecl_make_keyword("RADIX"), ecl_make_fixnum(radix));
}

cl_object lisp_keyword(std::string_view name) {
    return cl_intern(2, cl_string_upcase(1, lisp::from_utf8(name)), cl_core.keyword_package);
}

cl_object lisp_value(const PlainReading& reading, std::size_t& index) {
    const Value& value = reading.values[index++];
    const std::string_view chars(reading.text + value.text_start, value.text_length);
    switch (value.kind) {
        case Kind::null:
        case Kind::no: return ECL_NIL;
        case Kind::yes: return ECL_T;
        case Kind::string: return lisp::from_utf8(chars);
        case Kind::integer: return lisp_integer(chars, value.radix);
        case Kind::real: return ecl_make_double_float(value.real);
        case Kind::sequence:
        case Kind::mapping: break;
    }
    cl_object head = ECL_NIL;
    cl_object tail = ECL_NIL;
    for (std::size_t i = 0; i < value.count; ++i) {
        cl_object element;
        if (value.kind == Kind::mapping && i % 2 == 0) {
            const Value& key = reading.values[index++];
            element = lisp_keyword(std::string_view(reading.text + key.text_start, key.text_length));
        } else {
            element = lisp_value(reading, index);
        }
        const cl_object cell = ecl_list1(element);
        if (tail == ECL_NIL) {
            head = cell;
        } else {
            ECL_RPLACD(tail, cell);
        }
        tail = cell;
    }
    return head;
}

cl_object lisp_failure(const PlainReading& reading) {
    return cl_list(3, lisp::from_utf8(reading.failure), ecl_make_fixnum(static_cast<cl_fixnum>(reading.line)),
                   ecl_make_fixnum(static_cast<cl_fixnum>(reading.column)));
}

Format format_of(cl_object kind) {
    if (kind == ecl_make_keyword("YAML")) return Format::yaml;
    if (kind == ecl_make_keyword("TOML")) return Format::toml;
    if (kind == ecl_make_keyword("JSON")) return Format::json;
    lisp::signal_wrong_type("%PARSE-DATA", 2, kind,
                            cl_list(4, lisp::symbol("CL", "MEMBER"), ecl_make_keyword("YAML"), ecl_make_keyword("TOML"),
                                    ecl_make_keyword("JSON")));
}

// ECL's macro sets __next_fr after the longjmp, and reads it only then.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclobbered"

// (%parse-data text kind) => the Lisp value of TEXT, a YAML, TOML or JSON
// document (KIND :YAML, :TOML or :JSON), and NIL; or NIL and the failure,
// a list of its message, line and column.
cl_object native_parse_data(cl_object text, cl_object kind) {
    const cl_env_ptr env = ecl_process_env();
    lisp::check_string("%PARSE-DATA", 1, text);
    const Format format = format_of(kind);
    PlainReading reading = lisp::without_interrupts([&] {
        const lisp::StringCharacters characters(text);
        return read_plain(utf8_of(characters, 0, characters.length()), format, false, 0);
    });
    volatile cl_object value = ECL_NIL;
    volatile cl_object failure = ECL_NIL;
    ECL_UNWIND_PROTECT_BEGIN(env) {
        if (reading.failure != nullptr) {
            failure = lisp_failure(reading);
        } else if (reading.value_count > 0) {
            std::size_t index = 0;
            value = lisp_value(reading, index);
        }
    }
    ECL_UNWIND_PROTECT_EXIT { release(reading); }
    ECL_UNWIND_PROTECT_END;
    ecl_return2(env, value, failure);
}

// (%front-matter text) => for TEXT, a Markdown file's: its front matter's
// kind (:YAML, :TOML or NIL for none), its property list, the index where
// the Markdown after it begins, and NIL; or the kind, NIL, NIL and the
// failure, a list of its message, line and column in TEXT.
cl_object native_front_matter(cl_object text) {
    const cl_env_ptr env = ecl_process_env();
    lisp::check_string("%FRONT-MATTER", 1, text);
    PlainReading reading = lisp::without_interrupts([&] { return read_front_matter(text); });
    volatile cl_object kind = ECL_NIL;
    volatile cl_object value = ECL_NIL;
    volatile cl_object body_start = ecl_make_fixnum(0);
    volatile cl_object failure = ECL_NIL;
    ECL_UNWIND_PROTECT_BEGIN(env) {
        if (reading.front_matter != FrontMatter::none) {
            kind = ecl_make_keyword(reading.front_matter == FrontMatter::yaml ? "YAML" : "TOML");
        }
        if (reading.failure != nullptr) {
            failure = lisp_failure(reading);
            body_start = ECL_NIL;
        } else {
            body_start = ecl_make_fixnum(static_cast<cl_fixnum>(reading.body_start));
            if (reading.value_count > 0) {
                std::size_t index = 0;
                value = lisp_value(reading, index);
            }
        }
    }
    ECL_UNWIND_PROTECT_EXIT { release(reading); }
    ECL_UNWIND_PROTECT_END;
    return lisp::return_values(env, {kind, value, body_start, failure});
}
#pragma GCC diagnostic pop

// (%begins-with-front-matter name) => T when NAME (byte form) names a
// regular file that begins with front matter, else NIL.
cl_object native_begins_with_front_matter(cl_object name) {
    lisp::check_string("%BEGINS-WITH-FRONT-MATTER", 1, name);
    const bool begins = lisp::without_interrupts([&] {
        std::string path;
        if (!lisp::to_bytes(name, path)) return false;
        const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat info {};
        return file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && begins_with_front_matter(file.get());
    });
    ecl_return1(ecl_process_env(), begins ? ECL_T : ECL_NIL);
}

const lisp::Native front_matter_natives[] = {
    lisp::native<"%BEGINS-WITH-FRONT-MATTER", native_begins_with_front_matter>(),
    lisp::native<"%PARSE-DATA", native_parse_data>(),
    lisp::native<"%FRONT-MATTER", native_front_matter>(),
};

}  // namespace

namespace natives {

extern const lisp::NativeTable front_matter;
const lisp::NativeTable front_matter = front_matter_natives;

}  // namespace natives

}  // namespace mivo
