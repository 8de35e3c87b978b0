#include "mime-types.hpp"

#include <cstdint>
#include <vector>

#include "text.hpp"

namespace mivo {

namespace {

constexpr std::string_view fallback_type = "application/octet-stream";

// ---------------------------------------------------------------------------
// The table

std::unordered_map<std::string, std::string> parse_table(std::string_view text) {
  std::unordered_map<std::string, std::string> table;
  std::size_t line_no = 0;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    ++line_no;
    if (line.empty() || line.front() == '#') continue;
    std::size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string_view::npos || tab + 1 == line.size() ||
        line.find_first_of("\t\r ", tab + 1) != std::string_view::npos) {
      throw std::runtime_error("mime-types.tsv line " + std::to_string(line_no) +
                               ": expected extension<TAB>type");
    }
    auto [it, fresh] = table.emplace(line.substr(0, tab), line.substr(tab + 1));
    if (!fresh) {
      throw std::runtime_error("mime-types.tsv line " + std::to_string(line_no) +
                               ": duplicate extension " + it->first);
    }
  }
  return table;
}

// ---------------------------------------------------------------------------
// Namestring parsing
//
// A transcription of how ECL parses a namestring into a pathname: of
// ecl_parse_namestring, parse_directories and parse_word in ECL's
// src/c/pathname.d, release ecl_namestring_rule_version (21.2.1), reduced to
// what decides the type component and whether parsing fails.  A test fails
// when the embedded ECL is another release: compare the rule with its
// pathname.d before changing that version.  Everything is scanned with
// ECL's word reader, whose flags follow.

enum : unsigned {
  include_delim = 1,        // a word must end in its delimiter, else NIL
  allow_asterisk = 2,       // "*" and "**" are wildcards, not errors
  empty_is_nil = 4,         // an empty word is NIL rather than ""
  logical_word = 8,         // logical pathname syntax: ".." is not :up
  search_last_dot = 16,     // the word ends at the last delimiter
  allow_leading_dot = 32,   // a delimiter in first position is part of the word
  disallow_slash = 64,
  disallow_semicolon = 128,
};

struct Word {
  enum Kind { error, nil, text, wild, wild_inferiors, up };
  Kind kind;
  std::string_view chars;  // for text
};

// Reads one word of s[start, end) ending at delim.  *next is set past the
// delimiter (or to end).
Word read_word(std::string_view s, char delim, unsigned flags, std::size_t start,
               std::size_t end, std::size_t* next) {
  std::size_t i = start;
  std::size_t last_delim = end;
  bool wild_inferiors = false;
  for (; i < end; ++i) {
    char c = s[i];
    if (c == delim) {
      if (i == start && (flags & allow_leading_dot)) continue;
      last_delim = i;
      if (!(flags & search_last_dot)) break;
    }
    bool valid;
    if (c == '*') {
      valid = (flags & allow_asterisk) != 0;
      // Only the last asterisk of the word counts here.
      if (valid) wild_inferiors = i > start && s[i - 1] == '*';
    } else if ((c == ';' && (flags & disallow_semicolon)) ||
               (c == '/' && (flags & disallow_slash))) {
      valid = false;
    } else {
      valid = c != '\0';
    }
    if (!valid) {
      *next = start;
      return {Word::error, {}};
    }
  }
  if (i > last_delim) i = last_delim;
  if (i < end) {
    *next = i + 1;
  } else {
    *next = end;
    if (flags & include_delim) {
      *next = start;
      return {Word::nil, {}};
    }
  }
  std::string_view word = s.substr(start, i - start);
  if (word.empty()) return {(flags & empty_is_nil) ? Word::nil : Word::text, word};
  if (word == "*") return {Word::wild, {}};
  if (word == "**") return {Word::wild_inferiors, {}};
  if (word == ".." && !(flags & logical_word)) return {Word::up, {}};
  if (word.size() > 2 && wild_inferiors) return {Word::error, {}};
  return {Word::text, word};
}

// The logical hosts ECL defines at start-up.
bool is_logical_host(std::string_view host) {
  return text::ascii_iequal(host, "SYS") || text::ascii_iequal(host, "HOME");
}

[[noreturn]] void fail(std::string_view name) {
  throw namestring_error("cannot parse namestring \"" + std::string(name) + "\"");
}

// The outcome of parsing: the type component as a Word (text, nil or wild).
struct Parsed {
  Word type;
  bool logical;
};

// A logical pathname version: a positive fixnum, "NEWEST" in any case,
// "*", or nothing.
bool valid_logical_version(const Word& w) {
  if (w.kind == Word::nil || w.kind == Word::wild) return true;
  if (w.kind != Word::text) return false;
  std::string_view v = w.chars;
  if (text::ascii_iequal(v, "NEWEST")) return true;
  std::size_t i = 0;
  while (i < v.size() && text::is_lisp_whitespace(v[i])) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  if (i == v.size()) return false;
  constexpr std::uint64_t most_positive_fixnum = (std::uint64_t{1} << 61) - 1;
  std::uint64_t value = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(v[i] - '0');
    if (value > most_positive_fixnum) return false;
  }
  return !negative && value > 0;
}

// [host:][;]{directory;}*[name][.type[.version]]; host is known logical.
Parsed parse_logical(std::string_view s, std::size_t ep) {
  const std::size_t end = s.size();
  const std::size_t dirs_start = ep;
  for (std::size_t i = ep, j = ep; i < end; j = i) {
    Word part = read_word(s, ';', logical_word | include_delim | allow_asterisk, j, end, &i);
    if (part.kind == Word::error || part.kind == Word::nil) break;
    if (part.kind == Word::text && part.chars.empty() && j != dirs_start) fail(s);
    ep = i;
  }
  constexpr unsigned word_flags = logical_word | allow_asterisk | empty_is_nil;
  Word name = read_word(s, '.', word_flags, ep, end, &ep);
  if (name.kind == Word::error || name.kind == Word::wild_inferiors) fail(s);
  Word type{Word::nil, {}};
  if (ep != 0 && s[ep - 1] == '.') {
    type = read_word(s, '.', word_flags, ep, end, &ep);
    if (type.kind == Word::error || type.kind == Word::wild_inferiors) fail(s);
    if (ep != 0 && s[ep - 1] == '.') {
      Word version = read_word(s, '\0', word_flags, ep, end, &ep);
      if (!valid_logical_version(version)) fail(s);
    }
  }
  if (ep != end) fail(s);
  return {type, true};
}

// [device:[//host]][/]{directory/}*[name][.type]
Parsed parse_physical(std::string_view s) {
  const std::size_t end = s.size();
  std::size_t ep = 0;
  bool has_device = false;
  bool has_host = false;
  bool logical_host = false;
  Word device = read_word(s, ':', include_delim | empty_is_nil | disallow_slash, 0, end, &ep);
  if (device.kind == Word::text) {
    has_device = !text::ascii_iequal(device.chars, "file");
    std::size_t start = ep;
    if (start + 2 <= end && s[start] == '/' && s[start + 1] == '/') {
      Word host = read_word(s, '/', empty_is_nil, start + 2, end, &ep);
      if (host.kind == Word::text) {
        // A logical host name here ("file://sys/...") makes the result a
        // logical pathname, which cannot have a device and whose words
        // are case-translated.
        if (is_logical_host(host.chars)) {
          if (has_device) fail(s);
          logical_host = true;
        }
        has_host = true;
        if (s[ep - 1] == '/') --ep;  // the directory starts at that slash
      } else if (host.kind != Word::error && host.kind != Word::nil) {
        fail(s);
      }
    }
  } else if (device.kind != Word::error && device.kind != Word::nil) {
    fail(s);  // "..:x"
  }

  // Directory components.  "." components are dropped; ".." may not follow
  // the root or "**".
  bool absolute = false;
  std::vector<Word> dirs;
  const std::size_t dirs_start = ep;
  for (std::size_t i = ep, j = ep; i < end; j = i) {
    Word part = read_word(s, '/', include_delim | allow_asterisk, j, end, &i);
    if (part.kind == Word::error || part.kind == Word::nil) break;
    ep = i;
    if (part.kind == Word::text && part.chars.empty()) {
      if (j == dirs_start) absolute = true;  // leading "/"; later "//" is ignored
      continue;
    }
    if (part.kind == Word::text && part.chars == ".") continue;
    if (part.kind == Word::up &&
        (dirs.empty() ? absolute : dirs.back().kind == Word::wild_inferiors)) {
      fail(s);
    }
    dirs.push_back(part);
  }

  const std::size_t name_start = ep;
  Word name = read_word(s, '.', allow_leading_dot | search_last_dot | allow_asterisk | empty_is_nil,
                        name_start, end, &ep);
  if (name.kind == Word::error || name.kind == Word::up || name.kind == Word::wild_inferiors) {
    fail(s);
  }
  Word type{Word::nil, {}};
  if (ep - name_start > 1 && s[ep - 1] == '.') {
    type = read_word(s, '\0', allow_asterisk, ep, end, &ep);
    if (type.kind == Word::error || type.kind == Word::wild_inferiors) fail(s);
  }
  if (ep != end) fail(s);

  // "~/..." is merged with the home directory; "~user/..." fails in this
  // ECL release, whether or not the user exists.
  if (!has_device && !has_host && !dirs.empty() && !absolute && dirs.front().kind == Word::text &&
      dirs.front().chars.size() > 1 && dirs.front().chars.front() == '~') {
    fail(s);
  }
  return {type, logical_host};
}

Parsed parse_namestring(std::string_view s) {
  if (s.empty()) return {{Word::nil, {}}, false};
  std::size_t ep = 0;
  Word host = read_word(s, ':', logical_word | include_delim | disallow_semicolon, 0, s.size(), &ep);
  if (host.kind == Word::text && is_logical_host(host.chars)) return parse_logical(s, ep);
  return parse_physical(s);
}

}  // namespace

const std::unordered_map<std::string, std::string>& mime_type_table() {
  static const auto table = parse_table(mime_types_tsv);
  return table;
}

std::optional<std::string> pathname_type(std::string_view file_name) {
  Parsed parsed = parse_namestring(file_name);
  switch (parsed.type.kind) {
    case Word::nil:
      return std::nullopt;
    case Word::wild:
      return std::string("*");
    default:
      break;
  }
  std::string type(parsed.type.chars);
  if (parsed.logical) {
    // Logical pathname words are upcased unless they already mix cases.
    bool has_upper = false;
    for (char c : type) has_upper = has_upper || (c >= 'A' && c <= 'Z');
    if (!has_upper) {
      for (char& c : type) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
  }
  return type;
}

std::string mime_type_for(std::string_view file_name) {
  const std::optional<std::string> type = pathname_type(file_name);
  return media_type_of_type(type ? std::string_view(*type) : std::string_view());
}

}  // namespace mivo

namespace mivo {

std::string_view file_name_type(std::string_view file_name) {
  const std::size_t slash = file_name.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

std::string media_type_of_file_name(std::string_view file_name) {
  return media_type_of_type(file_name_type(file_name));
}

std::string media_type_of_type(std::string_view type) {
  const auto& table = mime_type_table();
  auto it = type.empty() ? table.end() : table.find(text::ascii_lower(type));
  return it == table.end() ? std::string(fallback_type) : it->second;
}

}  // namespace mivo
