/*
 * Checks the lookup from a file name to a media type together with the table of extensions and the
 * tab-separated text that lists them. The first tests run fixed samples through the lookup,
 * covering known extensions, unknown ones and oddly shaped names. The later ones walk the whole
 * table and pin its size, spelling and spread of types, so adding or removing an extension means
 * updating those totals as well. The tests only read the table and don't depend on their order.
 */
#include "http/media-types.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using mivo::media_type_of_file_name;
using mivo::mime_type_table;

// Expected both for names whose extension is unknown or absent and for some extensions that are
// listed with this very type.
constexpr const char* octet_stream = "application/octet-stream";

// Splits on runs of whitespace, so "html htm" gives two words and an empty text gives none.
std::vector<std::string> words(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Types promised for common files.
struct Promised {
    // The extensions are separated by spaces and written without their dot, in lower case like the
    // table's keys.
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
    {"application/octet-stream", "bin bpk deploy dist distz dmg dms dump elc iso lha lrf lzh pkg so"},
    {"application/x-msdownload", "exe dll com bat msi"},
    {"text/x-c", "c cc cxx cpp h hh dic"},
    {"application/x-sh", "sh"},
    {"application/x-ms-wmz", "wmz"},
    {"application/x-msmetafile", "wmf"},
    {"image/vnd.dvb.subtitle", "sub"},
    {"message/rfc822", "eml mime"},
    {"x-conference/x-cooltalk", "ice"},
};

TEST(MediaTypeOfFileName, PromisedTypes) {
    for (const auto& row : promised) {
        for (const auto& ext : words(row.extensions)) {
            EXPECT_EQ(media_type_of_file_name("file." + ext), row.type) << ext;
            // The table holds the same thing the lookup returns.
            auto it = mime_type_table().find(ext);
            // An assertion, not an expectation, because the next line dereferences the iterator
            // and must not run at the end of the table.
            ASSERT_NE(it, mime_type_table().end()) << ext;
            EXPECT_EQ(it->second, row.type) << ext;
        }
    }
}

TEST(MediaTypeOfFileName, UnknownExtensionsFallBack) {
    const char* unknown = "gz tgz lisp md shtml php pl py xsd m4a emf emz mar woff2";
    for (const auto& ext : words(unknown)) {
        // The lookup's answer alone can't show that an extension is unknown: "bin" gives the same
        // type from a real entry. The count proves that the fallback was used.
        EXPECT_EQ(mime_type_table().count(ext), 0u) << ext;
        EXPECT_EQ(media_type_of_file_name("file." + ext), octet_stream) << ext;
    }
}

struct NameCase {
    const char* name;
    const char* type;
};

// The extension is what follows the last dot of the last path component, compared without regard
// to case: "/srv/www/site/style.CSS" gives "css". A dot that opens the component doesn't start an
// extension, so ".htaccess" has none while ".profile.sh" has "sh". In "x/...html" the last dot is
// the third, which leaves "html"; in "..." nothing follows it, so the fallback applies.
TEST(MediaTypeOfFileName, FileNames) {
    const NameCase cases[] = {
        {"index.html", "text/html"},
        {"INDEX.HTML", "text/html"},
        {"page.Htm", "text/html"},
        {"/srv/www/site/style.CSS", "text/css"},
        {"photo.jpe", "image/jpeg"},
        {"logo.svgz", "image/svg+xml"},
        {"setup.exe", "application/x-msdownload"},
        {"core.dump", octet_stream},       // a table entry
        {"archive.tar.gz", octet_stream},  // type is gz
        {"jquery.min.js", "application/javascript"},
        {"site.tar.ZIP", "application/zip"},
        {"README", octet_stream},  // no type
        {"index.lisp", octet_stream},
        {"static/images/", octet_stream},  // directory form
        {"/", octet_stream},
        {"", octet_stream},
        {".htaccess", octet_stream},  // leading dot: all name
        {".profile.sh", "application/x-sh"},
        {"notes.", octet_stream},  // empty type
        {"nil", octet_stream},
        {"x.nil", octet_stream},
        {"images.png/thumb", octet_stream},  // dots in directories do not count
        {"a..b.txt", "text/plain"},
        {"x.*", octet_stream},       // type "*"
        {"x.html;1", octet_stream},  // type "html;1"
        {"C:x.txt", "text/plain"},   // no device or host syntax
        {"SYS:doc;readme.html", "text/html"},
        {"home:notes.TXT", "text/plain"},
        {"file://sys/x.css", "text/css"},
        // Names are bytes, never namestring syntax.
        {"~nobody/x.html", "text/html"},
        {"/../index.html", "text/html"},
        {"x/...html", "text/html"},
        {"...", octet_stream},
        {"x.**", octet_stream},
        {"what?.txt", "text/plain"},
        {"b*c.css", "text/css"},
        {"back\\slash.png", "image/png"},
    };
    // The quotes keep the empty name visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(media_type_of_file_name(c.name), c.type) << '"' << c.name << '"';
}

// The shape of the table itself.

TEST(MimeTypeTable, HasEveryExtensionOnce) {
    EXPECT_EQ(mime_type_table().size(), 883u);
    // A map would hide a repeated extension by keeping one entry, so the keys are gathered from
    // the text again into a multiset, which retains duplicates.
    std::multiset<std::string> keys;
    for (std::string_view text = mivo::mime_types_tsv; !text.empty();) {
        auto eol = text.find('\n');
        // Without this stop, npos + 1 would wrap to 0, remove_prefix would take nothing away and
        // the loop would never end.
        ASSERT_NE(eol, std::string_view::npos) << "last line lacks its LF";
        std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol + 1);
        // Blank lines and lines starting with # are not entries. The key is the part before the
        // first tab, or the whole line if there is no tab.
        if (!line.empty() && line.front() != '#') keys.emplace(line.substr(0, line.find('\t')));
    }
    EXPECT_EQ(keys.size(), 883u);
    for (const auto& k : keys) EXPECT_EQ(keys.count(k), 1u) << k;
}

TEST(MimeTypeTable, KeysAndValuesAreWellFormed) {
    // regex_match has to cover the whole string, so a key with a capital, a dot or a twelfth
    // character fails.
    const std::regex key_re("[a-z0-9_-]{1,11}");
    // Exactly one slash with a name on both sides; spaces and semicolons are excluded, so a value
    // can't carry a parameter such as a charset.
    const std::regex value_re("[a-z0-9][a-z0-9.+_-]*/[a-z0-9][a-z0-9.+_-]*");
    int with_dash = 0, with_underscore = 0;
    for (const auto& [key, value] : mime_type_table()) {
        EXPECT_TRUE(std::regex_match(key, key_re)) << key;
        EXPECT_TRUE(std::regex_match(value, value_re)) << key << " -> " << value;
        // The comparison adds 1 for a key that contains the character and 0 otherwise, however
        // often it occurs in that key.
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
        // Counts extensions, not types: "html" and "htm" each add 1 to "text". The expected
        // tallies therefore add up to the table's 883 entries.
        ++tops[value.substr(0, value.find('/'))];
        distinct.insert(value);
    }
    const std::map<std::string, int> expected = {
        {"application", 654}, {"text", 61},    {"image", 54},  {"video", 51},       {"audio", 41},
        {"model", 13},        {"chemical", 6}, {"message", 2}, {"x-conference", 1},
    };
    // Comparing whole maps also catches a new or misspelt top-level type, which would appear as an
    // extra key.
    EXPECT_EQ(tops, expected);
    // Fewer than 883, because several extensions can share a type, as "jpg", "jpeg" and "jpe" do.
    EXPECT_EQ(distinct.size(), 688u);
}

}  // namespace
