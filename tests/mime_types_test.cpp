#include "mime-types.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using mivo::mime_type_for;
using mivo::mime_type_table;
using mivo::namestring_error;
using mivo::pathname_type;

constexpr const char* octet_stream = "application/octet-stream";

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Types promised for common files.
struct Promised {
  const char* type;
  const char* extensions;
};

const Promised promised[] = {
    {"text/html", "html htm"},
    {"text/css", "css"},
    {"application/javascript", "js"},
    {"application/json", "json"},
    {"application/xml", "xml xsl"},
    {"application/xhtml+xml", "xhtml xht"},
    {"text/plain", "txt text conf def list log in"},
    {"text/csv", "csv"},
    {"application/rss+xml", "rss"},
    {"application/atom+xml", "atom"},
    {"image/png", "png"},
    {"image/jpeg", "jpg jpeg jpe"},
    {"image/gif", "gif"},
    {"image/svg+xml", "svg svgz"},
    {"image/x-icon", "ico"},
    {"image/bmp", "bmp"},
    {"image/tiff", "tif tiff"},
    {"image/webp", "webp"},
    {"application/x-font-woff", "woff"},
    {"application/x-font-ttf", "ttf ttc"},
    {"application/x-font-otf", "otf"},
    {"application/vnd.ms-fontobject", "eot"},
    {"audio/mpeg", "mp3 mpga mp2 mp2a m2a m3a"},
    {"audio/ogg", "ogg oga spx"},
    {"audio/x-wav", "wav"},
    {"audio/midi", "mid midi kar rmi"},
    {"video/mp4", "mp4 mp4v mpg4"},
    {"video/mpeg", "mpeg mpg mpe m1v m2v"},
    {"video/webm", "webm"},
    {"video/ogg", "ogv"},
    {"video/x-msvideo", "avi"},
    {"video/quicktime", "mov qt"},
    {"video/x-flv", "flv"},
    {"application/x-shockwave-flash", "swf"},
    {"application/pdf", "pdf"},
    {"application/postscript", "ps eps ai"},
    {"application/msword", "doc dot"},
    {"application/zip", "zip"},
    {"application/x-tar", "tar"},
    {"application/x-7z-compressed", "7z"},
    {"application/x-rar-compressed", "rar"},
    {"application/octet-stream",
     "bin bpk deploy dist distz dmg dms dump elc iso lha lrf lzh pkg so"},
    {"application/x-msdownload", "exe dll com bat msi"},
    {"text/x-c", "c cc cxx cpp h hh dic"},
    {"application/x-sh", "sh"},
    {"application/x-ms-wmz", "wmz"},
    {"application/x-msmetafile", "wmf"},
    {"image/vnd.dvb.subtitle", "sub"},
    {"message/rfc822", "eml mime"},
    {"x-conference/x-cooltalk", "ice"},
};

TEST(MimeTypeFor, PromisedTypes) {
  for (const auto& row : promised) {
    for (const auto& ext : words(row.extensions)) {
      EXPECT_EQ(mime_type_for("file." + ext), row.type) << ext;
      // The table holds the same thing the lookup returns.
      auto it = mime_type_table().find(ext);
      ASSERT_NE(it, mime_type_table().end()) << ext;
      EXPECT_EQ(it->second, row.type) << ext;
    }
  }
}

TEST(MimeTypeFor, UnknownExtensionsFallBack) {
  const char* unknown = "gz tgz lisp md shtml php pl py xsd m4a emf emz mar woff2";
  for (const auto& ext : words(unknown)) {
    EXPECT_EQ(mime_type_table().count(ext), 0u) << ext;
    EXPECT_EQ(mime_type_for("file." + ext), octet_stream) << ext;
  }
}

struct NameCase {
  const char* name;
  const char* type;
};

TEST(MimeTypeFor, FileNames) {
  const NameCase cases[] = {
      {"index.html", "text/html"},
      {"INDEX.HTML", "text/html"},
      {"page.Htm", "text/html"},
      {"/srv/www/site/style.CSS", "text/css"},
      {"photo.jpe", "image/jpeg"},
      {"logo.svgz", "image/svg+xml"},
      {"setup.exe", "application/x-msdownload"},
      {"core.dump", octet_stream},          // a table entry
      {"archive.tar.gz", octet_stream},     // type is gz
      {"jquery.min.js", "application/javascript"},
      {"site.tar.ZIP", "application/zip"},
      {"README", octet_stream},             // no type: looked up as "nil"
      {"index.lisp", octet_stream},
      {"static/images/", octet_stream},     // directory form
      {"/", octet_stream},
      {"", octet_stream},
      {".htaccess", octet_stream},          // leading dot: all name
      {".profile.sh", "application/x-sh"},
      {"notes.", octet_stream},             // empty type
      {"nil", octet_stream},
      {"x.nil", octet_stream},
      {"images.png/thumb", octet_stream},   // dots in directories do not count
      {"a..b.txt", "text/plain"},
      {"x.*", octet_stream},                // wild type
      {"x.html;1", octet_stream},           // no versions in physical names
      {"C:x.txt", "text/plain"},            // device prefix
      {"SYS:doc;readme.html", "text/html"}, // logical pathname
      {"home:notes.TXT", "text/plain"},
      {"file://sys/x.css", "text/css"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.name), c.type) << '"' << c.name << '"';
}

TEST(MimeTypeFor, UnparsableNamesThrow) {
  for (const char* name : {"...", "x/...html", "/../index.html", "x.**", "~nobody/x.html"}) {
    EXPECT_THROW(mime_type_for(name), namestring_error) << name;
  }
  EXPECT_THROW(mime_type_for(std::string_view("a\0b.html", 8)), namestring_error);
}

// pathname_type against what ECL 21.2.1 answers for (pathname-type NAME).
struct Expected {
  Expected(const char* t) : type(t) {}
  Expected(std::nullopt_t) {}
  static Expected error() {
    Expected e(std::nullopt);
    e.fails = true;
    return e;
  }
  std::optional<std::string> type;
  bool fails = false;  // ECL signals an error
};

const Expected kNil = std::nullopt;
const Expected kError = Expected::error();

struct TypeCase {
  std::string_view name;
  Expected expected;
};

TEST(PathnameType, MatchesEcl) {
  using namespace std::string_view_literals;
  const TypeCase cases[] = {
      // Ordinary names: the text after the last dot of the last component.
      {"archive.tar.gz", "gz"},
      {"x.y.z", "z"},
      {"/site/pages/x.html", "html"},
      {"a.b/c.d", "d"},
      {"INDEX.HTML", "HTML"},
      {"page.Htm", "Htm"},
      {"a b.c d", "c d"},
      {"x.html;1", "html;1"},
      {"a.b~", "b~"},
      {"x.y#", "y#"},
      {"a[1].txt", "txt"},
      // No type.
      {"README", kNil},
      {"", kNil},
      {".htaccess", kNil},
      {".", kNil},
      {"dir/", kNil},
      {"/a/b/", kNil},
      {"/a.b/", kNil},
      {"/a.b/c", kNil},
      {"x.tar.gz/", kNil},
      {"a/.b", kNil},
      // Dots.
      {"x.", ""},
      {"a.b.", ""},
      {"a...", ""},
      {".a.", ""},
      {"..", ""},
      {"..x", "x"},
      {"a..b", "b"},
      {".a.b", "b"},
      {".a.b.c", "c"},
      {"a/b.", ""},
      {"...", kError},
      {"...a", kError},
      {"x/...", kError},
      // Backslash is an ordinary character.
      {"a\\b.c", "c"},
      {"a.b\\c", "b\\c"},
      {"dir\\x.txt", "txt"},
      {"\\.x", "x"},
      {"a.b\\", "b\\"},
      {"x.\\y", "\\y"},
      {"a\\/b.c", "c"},
      // Wildcards.
      {"a.*", "*"},
      {"a.b*", "b*"},
      {"*.x", "x"},
      {"x.a**b*", "a**b*"},
      {"x.**", kError},
      {"abc.**", kError},
      {"x.a**b", kError},
      {"**.x", kError},
      {"a**b/x.y", kError},
      // Devices and hosts.
      {"C:x.txt", "txt"},
      {"c:/x.txt", "txt"},
      {":x.y", "y"},
      {"a:b:c.d", "d"},
      {"/x:y.z", "z"},
      {"a.b:c", kNil},
      {"x.y:", kNil},
      {"file:x.y", "y"},
      {"c:///x.y", "y"},
      {"c://h/x.y", "y"},
      {"..:x.y", kError},
      {"c://../x.y", kError},
      {"c://sys/x.y", kError},
      // Directories.
      {"a/../b.c", "c"},
      {"../x.y", "y"},
      {"/a/../../x.y", "y"},
      {"/../x.html", kError},
      {"/./../x.y", kError},
      {"**/../x.y", kError},
      {"~/x.y", "y"},
      {"~x.y", "y"},
      {"~root/x.y", kError},
      {"./~x/y.z", kError},
      {"/~x/y.z", "z"},
      // NUL is never accepted.
      {"a\0b.c"sv, kError},
      {"a.b\0"sv, kError},
      // Logical pathnames (hosts SYS and HOME): all-lower-case words are
      // upcased, a type ends at the next dot, a version may follow.
      {"SYS:x.html", "HTML"},
      {"sys:x.Html", "Html"},
      {"Sys:x.HTML", "HTML"},
      {"SYS:x.ab-c", "AB-C"},
      {"HOME:a;b;c.txt", "TXT"},
      {"SYS:.x", "X"},
      {"SYS:x", kNil},
      {"SYS:x.", kNil},
      {"SYS:x.y.1", "Y"},
      {"SYS:x.y.newest", "Y"},
      {"SYS:x.*", "*"},
      {"SYS:x.y:z", "Y:Z"},
      {"file://sys/x.html", "HTML"},
      {"SYS:x.y.0", kError},
      {"SYS:x.y.-1", kError},
      {"SYS:x..y", kError},
      {"SYS:a.b.c", kError},
      {"SYS:a;;c.d", kError},
      {"SYS:x.y.2305843009213693952", kError},
      {"SYS:x.y\0"sv, kError},
  };
  for (const auto& c : cases) {
    std::string shown = "\"" + std::string(c.name) + "\"";
    if (c.expected.fails) {
      EXPECT_THROW(pathname_type(c.name), namestring_error) << shown;
    } else {
      EXPECT_EQ(pathname_type(c.name), c.expected.type) << shown;
    }
  }
}

// The shape of the table itself.

TEST(MimeTypeTable, HasEveryExtensionOnce) {
  EXPECT_EQ(mime_type_table().size(), 883u);
  std::multiset<std::string> keys;
  for (std::string_view text = mivo::mime_types_tsv; !text.empty();) {
    auto eol = text.find('\n');
    ASSERT_NE(eol, std::string_view::npos) << "last line lacks its LF";
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    if (!line.empty() && line.front() != '#') keys.emplace(line.substr(0, line.find('\t')));
  }
  EXPECT_EQ(keys.size(), 883u);
  for (const auto& k : keys) EXPECT_EQ(keys.count(k), 1u) << k;
}

TEST(MimeTypeTable, KeysAndValuesAreWellFormed) {
  const std::regex key_re("[a-z0-9_-]{1,11}");
  const std::regex value_re("[a-z0-9][a-z0-9.+_-]*/[a-z0-9][a-z0-9.+_-]*");
  int with_dash = 0, with_underscore = 0;
  for (const auto& [key, value] : mime_type_table()) {
    EXPECT_TRUE(std::regex_match(key, key_re)) << key;
    EXPECT_TRUE(std::regex_match(value, value_re)) << key << " -> " << value;
    with_dash += key.find('-') != std::string::npos;
    with_underscore += key.find('_') != std::string::npos;
  }
  EXPECT_EQ(with_dash, 2);        // n-gage, sfd-hdstx
  EXPECT_EQ(with_underscore, 1);  // fe_launch
}

TEST(MimeTypeTable, TopLevelTypes) {
  std::map<std::string, int> tops;
  std::set<std::string> distinct;
  for (const auto& [key, value] : mime_type_table()) {
    ++tops[value.substr(0, value.find('/'))];
    distinct.insert(value);
  }
  const std::map<std::string, int> expected = {
      {"application", 654}, {"text", 61},    {"image", 54},   {"video", 51},
      {"audio", 41},        {"model", 13},   {"chemical", 6}, {"message", 2},
      {"x-conference", 1},
  };
  EXPECT_EQ(tops, expected);
  EXPECT_EQ(distinct.size(), 688u);
}

}  // namespace
