// Front matter and data files: YAML, TOML and JSON read by their libraries
// into Lisp values, the fence rule of a Markdown file's front matter, and
// failures at the line and column where the parser stopped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lisp_env.hpp"

namespace {

using mivo::testing::eval;
using mivo::testing::site;
using mivo::testing::write_site_file;

// One row of a value table: expect_values writes the text to a file, reads it back through Lisp
// and compares the printed result. A string at the top level prints bare, as hello does in
// scalar.yaml, while one inside a list keeps its quotes.
struct DataCase {
    const char* name;  // the file below data/, whose type chooses the format
    std::string text;
    std::string expected;  // the value as PRIN1 prints it (a string as its characters)
};

// The text reaches Lisp through the file, so it may hold quotes, control bytes or a byte order
// mark. The name is pasted unescaped into a Lisp string literal, so it must hold no quote or
// backslash.
std::string read_data(const std::string& name, const std::string& text) {
    write_site_file("data/" + name, text);
    return eval("(read-data \"data/" + name + "\")");
}

// EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after one fails, and the name and
// text in the message tell which row it was.
void expect_values(const std::vector<DataCase>& cases) {
    for (const DataCase& c : cases) {
        EXPECT_EQ(read_data(c.name, c.text), c.expected) << c.name << ": " << c.text;
    }
}

// Keys become keywords in upper case with underscores turned to hyphens, so menu_items reads as
// :MENU-ITEMS. Integers follow their prefix: 0o17 is 8 + 7 = 15 and 0x1F is 31, but a bare leading
// zero is still decimal, so 012 is 12. Those beyond 64 bits keep their digits. False, null, a
// missing value and an empty list read alike, as NIL.
TEST(ReadData, YamlValuesByTheCoreSchema) {
    // In the byte order mark row the literal is split before "a: 1" because a hex escape in C++
    // takes in as many hex digits as follow: written together, the a would become part of \xBF.
    expect_values({
        {"keys.yaml", "title: Hello\nmenu_items: 1\nTitle2: x\n", "(:TITLE \"Hello\" :MENU-ITEMS 1 :TITLE2 \"x\")"},
        {"ints.yaml", "a: 12\nb: -3\nc: +4\nd: 0o17\ne: 0x1F\nf: 012\n", "(:A 12 :B -3 :C 4 :D 15 :E 31 :F 12)"},
        {"big.yaml", "n: 123456789012345678901234567890\nm: -9223372036854775809\n",
         "(:N 123456789012345678901234567890 :M -9223372036854775809)"},
        {"floats.yaml", "a: 1.5\nb: -0.25e2\nc: .5\nd: 1e3\ne: 2.\n",
         "(:A 1.5d0 :B -25.0d0 :C 0.5d0 :D 1000.0d0 :E 2.0d0)"},
        {"infinities.yaml", "- .inf\n- -.Inf\n- .NaN\n- .nano\n",
         "(#<double-float positive infinity> #<double-float negative infinity> #<double-float quiet NaN> \".nano\")"},
        {"atoms.yaml", "a: true\nb: False\nc: null\nd: ~\ne:\nf: TRUE\n", "(:A T :B NIL :C NIL :D NIL :E NIL :F T)"},
        // YAML 1.1's booleans, underscores and binary are plain text in 1.2.
        {"yaml11.yaml", "a: yes\nb: on\nc: 1_000\nd: 0b11\ne: 1:30\n",
         "(:A \"yes\" :B \"on\" :C \"1_000\" :D \"0b11\" :E \"1:30\")"},
        {"quoted.yaml", "a: \"12\"\nb: 'true'\nc: !!str 3\nd: \"\"\n", "(:A \"12\" :B \"true\" :C \"3\" :D \"\")"},
        {"dates.yaml", "date: 2026-03-01\nat: 2026-03-01T10:30:00Z\nlocal: 2026-03-01 10:30:00 +01:00\n",
         "(:DATE \"2026-03-01\" :AT \"2026-03-01T10:30:00Z\" :LOCAL \"2026-03-01 10:30:00 +01:00\")"},
        {"nested.yaml", "tags: [a, b]\nauthor: {name: Ann}\nlist:\n  - 1\n  - x: 2\n    y: [ ]\n",
         "(:TAGS (\"a\" \"b\") :AUTHOR (:NAME \"Ann\") :LIST (1 (:X 2 :Y NIL)))"},
        {"text.yaml", "name: Zoë ☃\nblock: |\n  line 1\n  line 2\nfolded: >-\n  one\n  two\n",
         "(:NAME \"Zoë ☃\" :BLOCK \"line 1\nline 2\n\" :FOLDED \"one two\")"},
        {"anchors.yaml", "base: &b {x: 1, l: [a]}\ncopy: *b\nname: &n Ann\nagain: *n\n",
         "(:BASE (:X 1 :L (\"a\")) :COPY (:X 1 :L (\"a\")) :NAME \"Ann\" :AGAIN \"Ann\")"},
        {"explicit.yaml", "---\na: 1\n...\n", "(:A 1)"},
        {"list.yml", "- a\n- 2\n- [x]\n", "(\"a\" 2 (\"x\"))"},
        {"scalar.yaml", "hello\n", "hello"},
        {"empty.yaml", "", "NIL"},
        {"comment.yaml", "# nothing here\n", "NIL"},
        {"bom.yaml",
         "\xEF\xBB\xBF"
         "a: 1\n",
         "(:A 1)"},
    });
}

// Zeta before alpha, and home before about, can only come out this way if keys keep the file's
// order instead of being sorted. The rows of 300 dots exceed the nesting limit of 100, so they
// would be refused if dots inside strings counted as key parts.
TEST(ReadData, TomlValuesWithDatesAsWrittenAndKeysInTheirOrder) {
    // A newline right after an opening triple quote is dropped by TOML, so m is just "line". The
    // literal string s holds one backslash, which PRIN1 prints as two.
    expect_values({
        {"basic.toml", "title = \"T\"\ncount = 3\nratio = 0.5\ndraft = false\nok = true\n",
         "(:TITLE \"T\" :COUNT 3 :RATIO 0.5d0 :DRAFT NIL :OK T)"},
        {"dates.toml",
         "a = 2026-03-01\nb = 2026-03-01T10:30:00Z\nc = 1979-05-27 07:32:00+01:00\nd = 07:32:00\n"
         "e = 1979-05-27T07:32:00.999\n",
         "(:A \"2026-03-01\" :B \"2026-03-01T10:30:00Z\" :C \"1979-05-27 07:32:00+01:00\" :D \"07:32:00\" "
         ":E \"1979-05-27T07:32:00.999\")"},
        {"order.toml", "zeta = 1\nalpha = 2\n[menu.home]\nurl = \"/\"\n[menu.about]\nurl = \"/about\"\n",
         "(:ZETA 1 :ALPHA 2 :MENU (:HOME (:URL \"/\") :ABOUT (:URL \"/about\")))"},
        {"tables.toml", "[[authors]]\nname = \"A\"\n[[authors]]\nname = \"B\"\n",
         "(:AUTHORS ((:NAME \"A\") (:NAME \"B\")))"},
        {"dotted.toml", "site_name = \"x\"\na.b = 1\np = {x = 1, y = [1, [2], \"é\"]}\n",
         "(:SITE-NAME \"x\" :A (:B 1) :P (:X 1 :Y (1 (2) \"é\")))"},
        {"strings.toml", "s = 'C:\\path'\nm = \"\"\"\nline\"\"\"\nu = \"\\u00e9\"\n",
         "(:S \"C:\\\\path\" :M \"line\" :U \"é\")"},
        // Dots in quoted keys and in strings make no parts.
        {"dots.toml",
         "\"q.r\".s = 1\nw = \"\"\"\n" + std::string(300, '.') + "\"\"\"\nx = '" + std::string(300, '.') + "'\n",
         "(:Q.R (:S 1) :W \"" + std::string(300, '.') + "\" :X \"" + std::string(300, '.') + "\")"},
        {"empty.toml", "", "NIL"},
    });
}

TEST(ReadData, JsonValues) {
    expect_values({
        {"object.json", R"({"title": "T", "n": 1, "f": 1.5, "t": true, "no": false, "z": null})",
         "(:TITLE \"T\" :N 1 :F 1.5d0 :T T :NO NIL :Z NIL)"},
        {"array.json", R"([1, "a", {"k_k": [], "e": {}}])", "(1 \"a\" (:K-K NIL :E NIL))"},
        {"big.json",
         R"({"big": 123456789012345678901234567890, "neg": -9223372036854775809, "u": 18446744073709551615})",
         "(:BIG 123456789012345678901234567890 :NEG -9223372036854775809 :U 18446744073709551615)"},
        {"escapes.json", R"({"s": "\u00e9\ud83d\ude00 \"q\""})", "(:S \"é😀 \\\"q\\\"\")"},
        {"exponent.json", "[1e2, -0.5]", "(100.0d0 -0.5d0)"},
        {"string.json", "\"hi\"", "hi"},
    });
}

// One row of a failure table, whose expected text is matched as a prefix. An entry such as "1:"
// therefore fixes the line and leaves the column open.
struct FailureCase {
    const char* name;
    std::string text;
    std::string expected;  // "LINE:COLUMN", then ": " and the start of the message when it is mivo's own
};

// "LINE:COLUMN: MESSAGE" of the failure of reading TEXT as the file NAME.
std::string failure_of(const std::string& name, const std::string& text) {
    write_site_file("data/" + name, text);
    // Only front-matter-failure is handled here. A read that succeeds returns "no failure", which
    // starts with no digit and so cannot match an expected position.
    return eval(
        "(handler-case (progn (read-data \"data/" + name +
        "\") \"no failure\")"
        "  (mivo::front-matter-failure (c)"
        "    (format nil \"~d:~d: ~a\" (mivo::front-matter-failure-line c) (mivo::front-matter-failure-column c)"
        "            (mivo::front-matter-failure-message c))))");
}

void expect_failures(const std::vector<FailureCase>& cases) {
    for (const FailureCase& c : cases) {
        const std::string failure = failure_of(c.name, c.text);
        // Given a failure shorter than the expected text, substr returns the whole of it, so the
        // comparison fails with a message instead of throwing.
        EXPECT_EQ(failure.substr(0, c.expected.size()), c.expected) << c.name << ": " << failure;
        // A row without ": " gives a position alone, so the prefix check says nothing about the
        // message. For "2:2" the failure must be longer than 3 + 2 characters, which means some
        // text follows "2:2: ".
        if (c.expected.find(": ") == std::string::npos) {
            EXPECT_GT(failure.size(), c.expected.size() + 2) << c.name << " has no message: " << failure;
        }
    }
}

// With depth 3, "[" and "]" give "[[[]]]". An empty close just repeats the open part, so ".a"
// gives ".a.a.a", the tail of a dotted key.
std::string nested(int depth, const char* open, const char* close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// Eight levels of ten aliases each: a hundred million values from a few
// lines, past the limit on the sixth.
std::string alias_bomb() {
    std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each pass defines one anchor as ten aliases of the anchor before it, the first being "b: &b
    // [*a, *a, ...]". With the list a, the seven passes make eight levels, hence 10^8 values.
    for (char name = 'b'; name <= 'h'; ++name) {
        // Subtracting from a char gives an int, and the cast turns it back into a letter that can
        // be appended to a string.
        const char before = static_cast<char>(name - 1);
        text += std::string(1, name) + ": &" + name + " [";
        // The separator is wrapped in std::string so that adding the letter appends it; on a bare
        // literal the + would move the pointer instead.
        for (int i = 0; i < 10; ++i) text += std::string(i ? ", *" : "*") + before;
        text += "]\n";
    }
    return text;
}

TEST(ReadData, FailuresGiveTheLineAndColumn) {
    expect_failures({
        {"flow.yaml", "a: [1\nb: 2\n", "2:2"},
        {"indent.yaml", "a:\n  b: 1\n c: 2\n", "3:2"},
        {"tab.yaml", "a:\n\tb: 1\n", "2:1"},
        {"control.yaml", "a: 1\nb: x\x01y\n", "2:5"},
        {"twice.yaml", "a: 1\nb: 2\na: 3\n", "3:1: the key a is given twice"},
        {"keyword.yaml", "site:\n  a_b: 1\n  A-b: 2\n", "3:3: the keys a_b and A-b name the same keyword"},
        {"alias.yaml", "a: 1\nb: *x\n", "2:4: the alias *x names no anchor before it"},
        {"self.yaml", "a: &x [1, *x]\n", "1:11: the alias *x is inside the value it names"},
        {"documents.yaml", "a: 1\n---\nb: 2\n", "2:1: a second YAML document begins here"},
        {"complex-key.yaml", "? [a]\n: 1\n", "1:3: a key must be a single value"},
        {"deep.yaml", nested(101, "[", "]"), "1:101: the data nests deeper than 100 levels"},
        {"range.yaml", "a: 1e400\n", "1:4: the number 1e400 is beyond a double float's range"},
        {"deep-block.yaml",
         [] {
             std::string text;
             for (int i = 0; i < 101; ++i) text += std::string(2 * i, ' ') + "k:\n";
             return text + std::string(202, ' ') + "v\n";
         }(),
         "101:201: the data nests deeper than 100 levels"},
        {"bomb.yaml", alias_bomb(), "6:36: its aliases repeat more values"},
        {"string.toml", "title = \"T\nb = 1\n", "1:"},
        {"redefined.toml", "a = 1\na = 2\n", "2:5"},
        {"keyword.toml", "a_b = 1\na-b = 2\n", "2:1: the keys a_b and a-b name the same keyword"},
        {"value.toml", "a = \nb = 1\n", "1:"},
        {"deep.toml", "a = " + nested(100, "[", "]"), "1:104: the data nests deeper than 100 levels"},
        // A table for each part of a dotted key: refused before the parser makes them.
        {"dotted-deep.toml", "a" + nested(200000, ".a", "") + " = 1\n", "1:200: the data nests deeper than 100 levels"},
        {"header-deep.toml", "[a" + nested(200000, ".a", "") + "]\n", "1:201: the data nests deeper than 100 levels"},
        {"comma.json", R"({"a": 1,})", "1:9"},
        {"open.json", "{\n  \"x\": [1, 2\n}\n", "3:1"},
        {"empty.json", "", "1:1"},
        {"twice.json", "{\"a\": 1,\n \"é\": 2, \"é\": 3}", "2:10: the key é is given twice"},
        {"deep.json", nested(101, "[", "]"), "1:101: the data nests deeper than 100 levels"},
        {"deep-object.json", nested(101, "{\"k\":", "}"), "1:501: the data nests deeper than 100 levels"},
    });
}

// The page names data/menu.yaml relative to its own folder, so the file found is
// rd/data/menu.yaml.
TEST(ReadData, IsNamedLikeAnIncludeAndRecordedAsOne) {
    write_site_file("rd/data/menu.yaml", "- name: Home\n  url: /\n");
    write_site_file("rd/page.lisp", "(echo (prin1-to-string (read-data \"data/menu.yaml\")))\n");
    EXPECT_EQ(eval("(mivo::inc-first \"rd/page.lisp\")"), "((:NAME \"Home\" :URL \"/\"))");
    // This relies on the evaluation just above: reading the data file while the page ran is what
    // entered it under the page's truename. The list must hold that one file and nothing else.
    EXPECT_EQ(eval("(mapcar #'mivo::display-name (gethash (truename \"rd/page.lisp\") mivo::*lisp-dependencies*))"),
              "(\"" + (site() / "rd/data/menu.yaml").string() + "\")");
}

// The text in notes.txt would be valid YAML, so the refusal comes from the file's type and not
// from its content. Both checks search for the file name within the message and leave the wording
// around it free.
TEST(ReadData, OtherTypesAndMissingFilesFailNamingTheFile) {
    write_site_file("data/notes.txt", "a: 1\n");
    const std::string other = eval("(read-data \"data/notes.txt\")");
    EXPECT_NE(other.find("not " + (site() / "data/notes.txt").string()), std::string::npos) << other;
    const std::string missing = eval("(read-data \"data/nowhere.yaml\")");
    EXPECT_NE(missing.find("nowhere.yaml"), std::string::npos) << missing;
}

// A read-data failure inside a page is located in the data file, with the
// call that read it and the includes that led there.
TEST(ReadData, AFailureIsLocatedInTheDataFileAndTheCallThatReadIt) {
    write_site_file("rdl/broken.toml", "a = 1\nb = [1,\n");
    write_site_file("rdl/part.lisp", "(echo \"x\")\n(echo (prin1-to-string\n  (read-data \"broken.toml\")))\n");
    write_site_file("rdl/page.lisp", "(echo \"a\")\n  (inc \"part.lisp\")\n");
    // The result is a printed list of two strings, the location block and the name of the failed
    // file, which is why the expected pieces carry a parenthesis and quotes.
    const std::string block = eval(
        "(handler-case (progn (mivo::inc-first \"rdl/page.lisp\") \"no failure\")"
        "  (serious-condition (c) (list (mivo::failure-location-block c) (mivo::display-name (mivo::failure-file "
        "c)))))");
    // The comparison stops after the position, since what follows is the parser's own message.
    const std::string start = "(\"mivo: rdl/broken.toml:2:9: ";
    EXPECT_EQ(block.substr(0, start.size()), start) << block;
    // The chain runs from the innermost caller outwards, part.lisp before page.lisp. The last
    // string must be the data file, so the failure is not charged to the page that was being
    // evaluated.
    EXPECT_NE(block.find("\n  included from rdl/part.lisp:3:3\n  included from rdl/page.lisp:2:3\n\" \"" +
                         (site() / "rdl/broken.toml").string() + "\")"),
              std::string::npos)
        << block;
}

// Shared by both tables below. In the first, expected is the printed list of data, body and
// format; in the second it is the start of a failure report, without the site's folder.
struct FrontMatterCase {
    const char* name;
    std::string text;
    std::string expected;  // the three values as a list
};

// The file has to be written first because truename signals an error for a file that does not
// exist. multiple-value-list gathers the returned values so that they print as one list.
std::string front_matter(const std::string& name, const std::string& text) {
    write_site_file("fm/" + name, text);
    return eval("(multiple-value-list (mivo::read-front-matter (truename \"fm/" + name + "\")))");
}

// The opening fence must be the first line, after an optional byte order mark, with exactly three
// characters and no trailing blanks; the closing one may have blanks or end the file. It must be
// of the same kind, so a --- line inside a +++ block is data. Later --- lines belong to the body,
// whose line ends stay as written. Without front matter the body is the whole text and the format
// NIL, whereas an empty block still gives :YAML.
TEST(FrontMatter, IsTheBlockBetweenFenceLines) {
    const std::vector<FrontMatterCase> cases = {
        {"yaml.md", "---\ntitle: Hello\ntags: [a]\n---\nBody\n", "((:TITLE \"Hello\" :TAGS (\"a\")) \"Body\n\" :YAML)"},
        {"toml.md", "+++\ntitle = \"Hello\"\ndate = 2026-03-01\n+++\nBody",
         "((:TITLE \"Hello\" :DATE \"2026-03-01\") \"Body\" :TOML)"},
        {"none.md", "# Title\n---\na: 1\n---\n", "(NIL \"# Title\n---\na: 1\n---\n\" NIL)"},
        {"bom-crlf.md", "\xEF\xBB\xBF---\r\ntitle: x\r\n---\r\nBody\r\n", "((:TITLE \"x\") \"Body\r\n\" :YAML)"},
        {"empty.md", "---\n---\nBody", "(NIL \"Body\" :YAML)"},
        {"at-end.md", "---\na: 1\n---", "((:A 1) \"\" :YAML)"},
        {"blanks.md", "---\na: 1\n---  \nBody", "((:A 1) \"Body\" :YAML)"},
        {"rule.md", "---\na: 1\n---\ntext\n\n---\nmore\n", "((:A 1) \"text\n\n---\nmore\n\" :YAML)"},
        {"other-fence.md", "+++\na = \"\"\"\n---\n\"\"\"\n+++\n", "((:A \"---\n\") \"\" :TOML)"},
        {"four.md", "----\na: 1\n----\n", "(NIL \"----\na: 1\n----\n\" NIL)"},
        {"spaced.md", "--- \na: 1\n---\n", "(NIL \"--- \na: 1\n---\n\" NIL)"},
        {"empty-file.md", "", "(NIL \"\" NIL)"},
    };
    for (const FrontMatterCase& c : cases) EXPECT_EQ(front_matter(c.name, c.text), c.expected) << c.name;
}

TEST(FrontMatter, FailuresAreAtTheirPlaceInTheWholeFile) {
    const std::vector<FrontMatterCase> cases = {
        {"unclosed.md", "---\ntitle: x\n", "fm/unclosed.md:1:1: the front matter has no closing --- line"},
        {"unclosed-toml.md", "+++\ntitle = 1\n---\n",
         "fm/unclosed-toml.md:1:1: the front matter has no closing +++ line"},
        {"list.md", "---\n- a\n---\n", "fm/list.md:2:1: the front matter is a list, not a mapping of keys to values"},
        {"scalar.md", "---\nhello\n---\n", "fm/scalar.md:2:1: the front matter is a string, not a mapping"},
        {"twice.md", "---\na: 1\n  \na: 2\n---\n", "fm/twice.md:4:1: the key a is given twice"},
        {"yaml.md", "---\ntitle: x\ntags: [a\n---\n", "fm/yaml.md:4:1"},
        {"toml.md", "\xEF\xBB\xBF+++\ntitle = \"x\"\ndate = \n+++\n", "fm/toml.md:3:"},
    };
    for (const FrontMatterCase& c : cases) {
        write_site_file(std::string("fm/") + c.name, c.text);
        const std::string report =
            eval("(handler-case (progn (mivo::read-front-matter (truename \"fm/" + std::string(c.name) +
                 "\")) \"no failure\")"
                 "  (mivo::front-matter-failure (c) (princ-to-string c)))");
        // The path join serves only to put the site's folder and a separator before the expected
        // text, message included. It works because that text starts with a relative path; an
        // absolute one would replace the folder.
        const std::string expected = (site() / c.expected).string();
        EXPECT_EQ(report.substr(0, expected.size()), expected) << c.name << ": " << report;
    }
}

// Read outside any page's evaluation, as a listing reads a post, the
// failure is located all the same, with nothing that led to it.
TEST(FrontMatter, AFailureIsLocatedWithoutAPageBeingEvaluated) {
    // The plain value x continues onto the indented line, so the parser stops only at the colon
    // after bad: two spaces and three letters put it at column 6.
    write_site_file("fm/located.md", "---\ntitle: x\n  bad: indent\n---\nBody\n");
    // The whole result is compared, not a prefix, so an "included from" line after the message
    // would make this fail. The block names the file relative to the site, while display-name
    // gives its full path.
    EXPECT_EQ(eval("(handler-case (progn (mivo::read-front-matter (truename \"fm/located.md\")) \"no failure\")"
                   "  (mivo::front-matter-failure (c) (list (mivo::failure-location-block c)"
                   "                                        (mivo::display-name (mivo::failure-file c)))))"),
              "(\"mivo: fm/located.md:3:6: mapping values are not allowed in this context\n\" \"" +
                  (site() / "fm/located.md").string() + "\")");
}

}  // namespace
