// The page language: rendering, escaping, element definitions and helpers,
// each form compared with the exact text it must give.
#include <gtest/gtest.h>

#include "lisp_env.hpp"

namespace {

using mivo::testing::eval;
using mivo::testing::expect_all;

// Leading symbols are attribute names, each followed by its value. The first item that stands
// where a name is due and is no symbol starts the content, and from there keywords are text, so (p
// "x" :class "y") gives xCLASSy. NIL is dropped before the pairing: in (a :href nil "Homepage")
// the string becomes the value of href. A name without a value gets NIL in an element with content
// and an empty string in a void one, which pairs up all its arguments, strings included.
TEST(Rendering, WorkedExamplesGiveExactText) {
    expect_all({
        {"(p)", "<p></p>"},
        {"(br)", "<br/>"},
        {"(p \"Homepage\")", "<p>Homepage</p>"},
        {"(a :href \"index.html\" \"Homepage\")", "<a href=\"index.html\">Homepage</a>"},
        {"(a :target \"_blank\" :href \"index.html\" \"Homepage\")",
         "<a target=\"_blank\" href=\"index.html\">Homepage</a>"},
        {"(meta :charset \"utf8\")", "<meta charset=\"utf8\"/>"},
        {"(td :colspan 2 42)", "<td colspan=\"2\">42</td>"},
        {"(div :id :main \"x\")", "<div id=\"MAIN\">x</div>"},
        {"(p :class)", "<p class=\"NIL\"></p>"},
        {"(input :disabled)", "<input disabled=\"\"/>"},
        {"(a :href nil \"Homepage\")", "<a href=\"Homepage\"></a>"},
        {"(p \"x\" :class \"y\")", "<p>xCLASSy</p>"},
        {"(p 'main)", "<p main=\"NIL\"></p>"},
        {"(img \"src\" \"x\" \"title\")", "<img src=\"x\" title=\"\"/>"},
        {"(p \"a\" nil \"b\")", "<p>ab</p>"},
        {"(ul (list (li \"a\") (li \"b\")))", "<ul><li>a</li><li>b</li></ul>"},
        {"(a (list :href \"index.html\") \"Homepage\")", "<a href=\"index.html\">Homepage</a>"},
        {"(p (b \"x\"))", "<p><b>x</b></p>"},
        {"(html)", "<!DOCTYPE html>\n<html></html>"},
        {"(html (head (title \"x\")) (body \"y\"))",
         "<!DOCTYPE html>\n<html><head><title>x</title></head><body>y</body></html>"},
    });
}

// Values and content follow the printer variables in force, so *print-base* 16 turns 255 into FF,
// while an attribute name such as :SRC comes out in lower case. A quoted form such as ''x is one
// item and prints as 'X. Lisp may hold ASCII text and wider characters in different string types;
// elements that nest the two must lose no character.
TEST(Rendering, ItemsOfEveryKindPrintAsPrincDoes) {
    expect_all({
        {"(p #\\x 12 -7 :k t)", "<p>x12-7KT</p>"},
        {"(p 1/2 2.5)", "<p>1/22.5</p>"},
        {"(p 123456789012345678901234567890)", "<p>123456789012345678901234567890</p>"},
        {"(p '(1 (2 (3 nil)) 4))", "<p>1234</p>"},
        {"(p ''x)", "<p>'X</p>"},
        {"(p #p\"/a/b.html\")", "<p>/a/b.html</p>"},
        {"(p \"café ☃\")", "<p>café ☃</p>"},
        {"(div :data-x \"☃\" \"y\")", "<div data-x=\"☃\">y</div>"},
        // Elements of base characters only, and others, inside each other.
        {"(div (p \"é\") \"☃\" (p \"x\"))", "<div><p>é</p>☃<p>x</p></div>"},
        {"(div (p \"☃\") (p (code-char 255)))", "<div><p>☃</p><p>ÿ</p></div>"},
        {"(strcat (p \"a\") (cont \"☃ & é\"))", "<p>a</p>☃ &amp; é"},
        {"(let ((*print-case* :downcase)) (p :id :main \"s\" 'sym))", "<p id=\"main\">ssym</p>"},
        {"(let ((*print-base* 16)) (td :colspan 255 255))", "<td colspan=\"FF\">FF</td>"},
        {"(hr :class :Big)", "<hr class=\"BIG\"/>"},
        {"(img :SRC \"x\" \"ALT\" \"y\")", "<img src=\"x\" alt=\"y\"/>"},
        {"(apply #'p (list \"a\" \"b\"))", "<p>ab</p>"},
    });
}

TEST(Rendering, ElementsAreTheirTagAroundTheAttributeTextOfTheFlattenedArguments) {
    // CLOSED-ELEM and VOID-ELEM give what ATTRIBS-CONTENT and ATTRIBS give for
    // the same arguments flattened, inside the tag.
    const char* argument_lists[] = {
        "()",
        "(:a)",
        "(:a 1)",
        "(:a 1 :b)",
        "(\"x\" :a 1)",
        "(:a :b :c \"d\")",
        "(1 2 3)",
        "(:a (1 2) (nil (:b 3)))",
        "(t nil \"z\")",
        R"((#\c :d #\e))",
    };
    for (const char* args : argument_lists) {
        // The arguments are quoted, so the forms inside them are data. The text of attribs-content
        // already holds the > that ends the opening tag, which is why the first format string has
        // none. attribs gives NIL when there is nothing to write, and the ~@[ directive prints
        // nothing for NIL.
        const std::string form = std::string("(let ((args '") + args +
                                 ")) (list (string= (mivo::closed-elem 'div args)"
                                 " (format nil \"<div~a</div>\" (mivo::attribs-content (flatten args))))"
                                 " (string= (mivo::void-elem 'br args)"
                                 " (format nil \"<br~@[~a~]/>\" (mivo::attribs (flatten args))))))";
        EXPECT_EQ(eval(form), "(T T)") << args;
    }
}

TEST(Rendering, AttributeRulesOnFlattenedArgumentLists) {
    // ATTRIBS-CONTENT and ATTRIBS, each given the flattened list.
    struct Row {
        const char* args;
        const char* closed;  // attribs-content
        const char* void_;   // attribs
    };
    // One flattened list is read in two ways. (:a (1 2) (nil (:b 3))) flattens to :a 1 2 :b 3.
    // attribs-content takes a with 1, meets 2 where a name is due and prints the rest as content,
    // 2B3. attribs pairs to the end: a with 1, 2 with B, and 3 with nothing, which gives an empty
    // value.
    const Row rows[] = {
        {"()", ">", "NIL"},
        {"(:a)", R"( a="NIL">)", R"( a="")"},
        {"(:a 1 :b)", R"( a="1" b="NIL">)", R"( a="1" b="")"},
        {R"(("x" :a 1))", ">xA1", R"( x="A" 1="")"},
        {R"((:a :b :c "d"))", R"( a="B" c="d">)", R"( a="B" c="d")"},
        {"(:a (1 2) (nil (:b 3)))", R"( a="1">2B3)", R"( a="1" 2="B" 3="")"},
        {R"((t nil "z"))", R"( t="z">)", R"( t="z")"},
        {R"((#\c :d #\e))", ">cDe", R"( c="D" e="")"},
        {R"((:Big "x" :SRC "y"))", R"( big="x" src="y">)", R"( big="x" src="y")"},
    };
    for (const Row& row : rows) {
        const std::string args = std::string("(flatten '") + row.args + ")";
        EXPECT_EQ(eval("(mivo::attribs-content " + args + ")"), row.closed) << row.args;
        EXPECT_EQ(eval("(mivo::attribs " + args + ")"), row.void_) << row.args;
    }
}

// The dotted list is a single argument, so the call itself is well formed and the error comes from
// walking that argument.
TEST(Rendering, DottedArgumentListIsATypeError) {
    EXPECT_TRUE(mivo::testing::signals("(p '(1 . 2))", "type-error"));
    EXPECT_TRUE(mivo::testing::signals("(br '(:a . 2))", "type-error"));
}

// cont replaces the ampersand and both angle brackets; attr replaces the ampersand and the double
// quote and leaves the brackets. Neither recognises text that is escaped already, so a text must
// pass through just once: a second pass turns each ampersand of the first into a reference again.
// NIL adds nothing in cont, but attr gives NIL for it.
TEST(Escaping, ContentAndAttributeTables) {
    expect_all({
        {"(cont \"a<b>c\")", "a&lt;b&gt;c"},
        {"(attr \"a<b>c\")", "a<b>c"},
        {"(cont \"x & y\")", "x &amp; y"},
        {"(attr \"x & y\")", "x &amp; y"},
        {R"((cont "say \"x\""))", "say \"x\""},
        {R"((attr "say \"x\""))", "say &quot;x&quot;"},
        {"(cont \"&lt;\")", "&amp;lt;"},
        {"(attr \"&lt;\")", "&amp;lt;"},
        {"(cont \"it's\")", "it's"},
        {"(attr \"it's\")", "it's"},
        {"(cont nil)", ""},
        {"(attr nil)", "NIL"},
        {"(cont)", ""},
        {"(cont nil nil)", ""},
        {"(cont \"a<b\" \"c>d\")", "a&lt;bc&gt;d"},
        {"(cont \"&amp;\")", "&amp;amp;"},
        {"(cont \"☃<\")", "☃&lt;"},
    });
}

// Every escaper is ESCAPE-STRING told which characters to replace and by
// what; each returns its very argument when nothing in it is to be replaced.
TEST(Escaping, EveryEscaperFromOneTable) {
    // A row is evaluated as a LET that binds TEXT to the value of the form in text, with call as
    // its body. The flag asks for identity, not equality: an equal copy of the argument counts as
    // changed.
    struct Row {
        std::string call;  // of TEXT
        std::string text;  // a form
        std::string expected;
        bool unchanged;  // the result is TEXT itself
    };
    // Characters may be chosen by a predicate, with a function that makes the replacement for
    // each: aBcD gives a[b]c[d].
    const std::string upper =
        "(mivo::escape-string text :test #'upper-case-p :replacement "
        "(lambda (c) (format nil \"[~a]\" (char-downcase c))))";
    // Without a test the list itself says which characters to replace. An empty string deletes: in
    // a☃b the a goes, ☃ becomes snow, and snowb is left.
    const std::string listed = "(mivo::escape-string text :replacement '((#\\☃ . \"snow\") (#\\a . \"\")))";
    // url-path keeps the slash as a separator, percent-encoded writes it as %2F. url-path gets
    // menü through %file-name-bytes, one character for each UTF-8 byte, so ü becomes %C3%BC;
    // percent-encoded is given characters and does the UTF-8 itself. xml-text drops characters
    // that XML does not allow, such as codes 7 and 27, but keeps tab and newline, and turns the
    // number 42 into text. One raw string needs the delimiter t because its text has a parenthesis
    // before a quote, which would end a plain one.
    const std::vector<Row> rows = {
        {"(mivo::escape-content text)", R"("plain text")", "plain text", true},
        {"(mivo::escape-content text)", R"("")", "", true},
        {"(mivo::escape-content text)", R"("café ☃ 日本 \"it's\"")", "café ☃ 日本 \"it's\"", true},
        {"(mivo::escape-content text)", R"("a & b <c>")", "a &amp; b &lt;c&gt;", false},
        {"(mivo::escape-content text)", R"("☃ &amp; é>")", "☃ &amp;amp; é&gt;", false},
        {"(cont text)", R"("plain")", "plain", true},
        {"(cont text)", R"("a<b")", "a&lt;b", false},
        {"(attr text)", R"("plain text")", "plain text", true},
        {"(attr text)", R"("<café> it's ☃")", "<café> it's ☃", true},
        {"(attr text)", R"("a & \"b\"")", "a &amp; &quot;b&quot;", false},
        {"(attr text)", R"("é\"☃")", "é&quot;☃", false},
        {"(mivo::xml-text text)", R"("plain")", "plain", true},
        {"(mivo::xml-text text)", R"("café ☃ 日本")", "café ☃ 日本", true},
        {"(mivo::xml-text text)", R"((format nil "é~%	x"))", "é\n\tx", true},
        {"(mivo::xml-text text)", R"("a & <b> \"c\"")", "a &amp; &lt;b&gt; &quot;c&quot;", false},
        {"(mivo::xml-text text)", R"((format nil "a~cb~cé" (code-char 7) (code-char 27)))", "abé", false},
        {"(mivo::xml-text text)",
         R"((format nil "x~cy~c~c☃" (code-char #xD800) (code-char #xFFFE) (code-char #xFFFF)))", "xy☃", false},
        {"(mivo::xml-text text)", "42", "42", false},
        {"(mivo::url-path text)", R"("a/b-c_d.e~f!$'()*+,;=:@")", "a/b-c_d.e~f!$'()*+,;=:@", true},
        {"(mivo::url-path text)", R"("")", "", true},
        {"(mivo::url-path text)", R"("a b&c")", "a%20b%26c", false},
        {"(mivo::url-path text)", R"("100%?#\"")", "100%25%3F%23%22", false},
        {"(mivo::url-path text)", R"((mivo::%file-name-bytes "menü/日.html"))", "men%C3%BC/%E6%97%A5.html", false},
        {"(mivo::percent-encoded text)", R"t("plain-text_1.0!~*'()")t", "plain-text_1.0!~*'()", true},
        {"(mivo::percent-encoded text)", R"((format nil "a/b c~%"))", "a%2Fb%20c%0A", false},
        {"(mivo::percent-encoded text)", R"("menü ☃")", "men%C3%BC%20%E2%98%83", false},
        {upper, R"("abc é")", "abc é", true},
        {upper, R"("aBcD")", "a[b]c[d]", false},
        {upper, R"("Été")", "[é]té", false},
        {listed, R"("xyz é")", "xyz é", true},
        {listed, R"("a☃b")", "snowb", false},
    };
    for (const Row& row : rows) {
        // The LET is left open here, and both uses close it with a parenthesis of their own. TEXT
        // is evaluated once for each LET, so EQ compares the result with the very object passed
        // in.
        const std::string bound = "(let ((text " + row.text + ")) ";
        EXPECT_EQ(eval(bound + row.call + ")"), row.expected) << row.call << " of " << row.text;
        EXPECT_EQ(eval(bound + "(eq text " + row.call + "))"), row.unchanged ? "T" : "NIL")
            << row.call << " of " << row.text;
    }
}

TEST(Escaping, NonStringsAndWrongArgumentCountsFail) {
    EXPECT_TRUE(mivo::testing::signals("(cont 1)", "type-error"));
    EXPECT_TRUE(mivo::testing::signals("(cont '(\"a\"))", "type-error"));
    EXPECT_TRUE(mivo::testing::signals("(attr :x)", "type-error"));
    // attr takes exactly one argument. Which condition a wrong count signals is left open.
    EXPECT_NE(mivo::testing::condition_class_of("(attr)"), "no condition");
    EXPECT_NE(mivo::testing::condition_class_of("(attr \"a\" \"b\")"), "no condition");
    // The native escaper takes a string and a proper list of (character . string).
    for (const char* form :
         {"(mivo::%escape-characters 1 nil)", "(mivo::%escape-characters \"a\" '(#\\a))",
          "(mivo::%escape-characters \"a\" '((#\\a . 1)))", "(mivo::%escape-characters \"a\" '((\"a\" . \"b\")))",
          "(mivo::%escape-characters \"a\" '((#\\a . \"b\") . 2))",
          "(mivo::%escape-characters \"a\" (let ((l (list (cons #\\b \"c\") (cons #\\d \"e\")))) "
          "(setf (cdr (last l)) l) l))"}) {
        // The last form passes a list made circular through its last cons. A walk to its end would
        // never finish, so the escaper has to notice the cycle and signal; otherwise the test
        // would hang rather than fail.
        EXPECT_NE(mivo::testing::condition_class_of(form), "no condition") << form;
    }
}

TEST(Elements, TagsNamesAndKinds) {
    // IMGMAP and DATETIME show that the name of the function and the tag may differ. The last row
    // calls each name with FUNCALL through its symbol, so the void elements must be global
    // functions, not macros.
    expect_all({
        {"(imgmap :name \"nav\" (area :href \"index.html\"))", "<map name=\"nav\"><area href=\"index.html\"/></map>"},
        {"(datetime \"x\")", "<time>x</time>"},
        {"(var \"x\")", "<var>x</var>"},
        {"(address \"x\")", "<address>x</address>"},
        {"(div)", "<div></div>"},
        {"(hr)", "<hr/>"},
        {"(mapcar (lambda (f) (funcall f)) '(area base br col command embed hr img input keygen link"
         " meta param source track wbr))",
         "(\"<area/>\" \"<base/>\" \"<br/>\" \"<col/>\" \"<command/>\" \"<embed/>\" \"<hr/>\" \"<img/>\""
         " \"<input/>\" \"<keygen/>\" \"<link/>\" \"<meta/>\" \"<param/>\" \"<source/>\" \"<track/>\" \"<wbr/>\")"},
    });
}

TEST(Elements, EveryElementIsExportedInOrderWithItsDocumentation) {
    // The count changes with each symbol exported from MIVO, and the figures in the comment below
    // must be kept in step with it: 153 + 7 + 10 + 1 + 1 + 3 + 1 + 2 + 4 = 182. Documentation
    // strings are compared to the character, line breaks included, so rewording one means filling
    // its lines again here too.
    expect_all({
        // The core's 153 and 7 newer elements, the 10 of writing content
        // (Markdown, listings, feeds), root-href, read-data, the 3 of highlighting and
        // contents, IMAGE, the 2 of a page's own record (*page*, page-content) and
        // the 4 of pages written besides a page source's own.
        {"(length (let (l) (do-external-symbols (s \"MIVO\") (push s l)) l))", "182"},
        {"(package-nicknames \"MIVO\")", "NIL"},
        {"(mapcar #'package-name (package-use-list \"MIVO\"))", "(\"COMMON-LISP\")"},
        {"(eq (find-symbol \"REGEX-REPLACE-ALL\" \"MIVO\") 'cl-ppcre:regex-replace-all)", "T"},
        {"(documentation 'span 'function)",
         "Define a span of text within a line.  Return the element <span> as a\n"
         "string: the leading keywords and their values are its attributes, the rest\n"
         "its content.\n"
         "  (span \"text\") => \"<span>text</span>\""},
        // Each element's documentation names its own element.
        {"(every (lambda (name) (search (format nil \"<~(~a~)>\" name) (documentation name 'function)))"
         " '(span div section))",
         "T"},
        {"(documentation 'section 'function)",
         "Define a section in a document.  Return the element <section> as a string:\n"
         "the leading keywords and their values are its attributes, the rest its\n"
         "content.\n"
         "  (section \"text\") => \"<section>text</section>\""},
        {"(documentation 'hr 'function)",
         "Define a thematic change in the content.  Return the void element <hr/> as a\n"
         "string: it takes attributes only.\n"
         "  (hr) => \"<hr/>\""},
        {"(documentation 'imgmap 'function)",
         "Define a client-side image-map. Actually named map in HTML.  Return the\n"
         "element <map> as a string: the leading keywords and their values are its\n"
         "attributes, the rest its content.\n"
         "  (imgmap :name \"shapes\" (area :href \"a.html\" :alt \"A\"))\n"
         R"(  => "<map name=\"shapes\"><area href=\"a.html\" alt=\"A\"/></map>")"},
        {"(documentation 'inc 'function)",
         "Evaluate the Lisp file FILE as a page is evaluated, record it as an include\n"
         "of the page being built (editing it rebuilds the page), and return what it\n"
         "printed as a string.  A relative FILE is relative to the file that calls\n"
         "INC.\n"
         "  (inc \"parts/footer.lisp\") => \"<footer><p>Made with mivo.</p></footer>\""},
        {"(documentation 'cont 'function)",
         "Return the STRINGS escaped for element content (& < > as &amp; &lt; &gt;)\n"
         "and joined; NIL adds nothing.  Use it for any text that is not known to be\n"
         "plain: no element function escapes anything.  A single string that needs no\n"
         "escaping is returned itself, not a copy.\n"
         "  (cont \"a<b\" \" & c\") => \"a&lt;b &amp; c\""},
        {"(documentation 'get-gmt-datestring 'function)",
         "Return the date and time UNIVERSAL-TIME (by default now) as HTTP writes\n"
         "it, in Greenwich Mean Time, as a string.\n"
         "  (get-gmt-datestring 4006917000) => \"Tue, 22 Dec 2026 08:30:00 GMT\""},
        {"(documentation 'mivo::attribs 'function)",
         "Convert an attribute list into a proper HTML attribute string.\n"
         "Return this string, except that empty attribute lists are returned as nil."},
        {"(documentation 'mivo::closed-elem 'function)", "NIL"},
        {"(documentation 'mivo::inc-first 'function)", "NIL"},
        {"(every #'fboundp '(a abbr address area article aside audio b base bdi bdo blockquote body br"
         " button canvas caption cite code col colgroup command datalist dd del details dfn div dl dt em"
         " embed fieldset figcaption figure footer form h1 h2 h3 h4 h5 h6 head header hgroup hr html i"
         " iframe img input ins kbd keygen label legend li link imgmap mark menu meta meter nav noscript"
         " object ol optgroup option output p param pre progress q rp rt ruby s samp script section select"
         " small source span strong style sub summary sup table tbody td textarea tfoot th thead datetime"
         " title tr track u ul var video wbr main picture template dialog data slot search-region))",
         "T"},
    });
}

TEST(DefElem, DeclarationsOfPagesOwn) {
    // PROGN evaluates the definition before the call that uses it. The value of :newline is a
    // symbol of the package MIVO: mivo::both adds newlines, whereas BOTH without the prefix adds
    // none. With :fun only the function takes the new name; the tag is still fancy, and FANCY
    // stays undefined. HTML keeps its document type under another function name, and the newline
    // of :newline comes after it, which leaves an empty line.
    expect_all({
        {"(progn (def-elem blink) (blink \"x\"))", "<blink>x</blink>"},
        {"(documentation 'blink 'function)", "NIL"},
        {"(progn (def-elem spacer :void t) (spacer :width 2))", "<spacer width=\"2\"/>"},
        {"(progn (def-elem nl-both :newline mivo::both) (nl-both \"x\"))", "\n<nl-both>x</nl-both>\n"},
        {"(progn (def-elem nl-before :newline mivo::before) (nl-before))", "\n<nl-before></nl-before>"},
        {"(progn (def-elem nl-after :newline mivo::after) (nl-after))", "<nl-after></nl-after>\n"},
        {"(progn (def-elem nl-other :newline both) (nl-other))", "<nl-other></nl-other>"},
        {"(progn (def-elem fancy :fun make-fancy :desc \"Fancy.\") (list (make-fancy 1) (documentation 'make-fancy "
         "'function) (fboundp 'fancy)))",
         "(\"<fancy>1</fancy>\" \"Fancy.\" NIL)"},
        {"(progn (def-elem mivo::html :fun my-html :newline mivo::before) (my-html))",
         "<!DOCTYPE html>\n\n<html></html>"},
    });
}

TEST(DefElem, MalformedDeclarationsFailAtExpansion) {
    // The definition is quoted and handed to MACROEXPAND, so nothing gets defined and the
    // condition has to come from the expansion: no name, an unknown option, an option without a
    // value.
    for (const char* form :
         {"(macroexpand '(def-elem))", "(macroexpand '(def-elem x :color 1))", "(macroexpand '(def-elem x :fun))"}) {
        EXPECT_NE(mivo::testing::condition_class_of(form), "no condition") << form;
    }
}

// The ECHO row captures *standard-output* because ECHO both prints its text and returns it. MAPCAT
// with ERROR over NIL shows that the function is not called for an empty list, since a call would
// signal. tvar and lvar bind in order: (+ a 1) sees the a before it, so b is 2.
TEST(Helpers, ListsAndStrings) {
    // FLATTEN drops NIL and keeps a QUOTE form with one argument as one item, so 'b survives in (a
    // 'b), but (quote a b) is an ordinary list. even-elements drops NIL as well: for (a nil b 2)
    // it gives (2) while odd-elements gives (A B), so the two cannot be matched by position;
    // pair-elements keeps the NIL. attr-val stops at the content: the 1 in (p 1 :class 2) ends the
    // attributes, and :class is not found.
    expect_all({
        {"(flatten '(1 (2 (3 nil)) 4))", "(1 2 3 4)"},
        {"(flatten '(a 'b))", "(A 'B)"},
        {"(flatten \"s\")", "(\"s\")"},
        {"(flatten nil)", "NIL"},
        {"(flatten '(quote a b))", "(QUOTE A B)"},
        {"(even-elements '(:a 1 :b nil :c 3))", "(1 3)"},
        {"(odd-elements '(:a 1 :b 2 :c))", "(:A :B :C)"},
        {"(even-elements '(x))", "NIL"},
        {"(pair-elements '(a 1 b 2))", "((A 1) (B 2))"},
        {"(pair-elements '(a 1 b))", "((A 1) (B NIL))"},
        {"(pair-elements nil)", "NIL"},
        {"(list (even-elements '(a nil b 2)) (odd-elements '(a nil b 2)) (pair-elements '(a nil b 2)))",
         "((2) (A B) ((A NIL) (B 2)))"},
        {"(cat 1 '(2 (3)) nil)", "123"},
        {"(cat)", ""},
        {"(cat nil)", ""},
        {"(cat '(nil (nil)))", ""},
        {"(cat :foo)", "FOO"},
        {"(cat '(1 'x))", "1'X"},
        {"(mapcat #'error nil)", ""},
        {"(mapcat (lambda (x) (list x (list x))) '(\"a\" \"b\"))", "aabb"},
        {"(mapcat 'string-upcase '(\"a\" \"b\"))", "AB"},
        {"(let ((s (make-string-output-stream))) (let ((r (let ((*standard-output* s)) (echo \"a\" 1 '(b))))) (list r "
         "(get-output-stream-string s))))",
         "(\"a1B\" \"a1B\")"},
        {"(strcat \"a\" \"b\" nil '(#\\c))", "abc"},
        {"(strcat)", ""},
        {"(tvar (a 1 b) (list a b))", "(1 NIL)"},
        {"(tvar (a 1 b (+ a 1)) (list a b))", "(1 2)"},
        {"(lvar (a 1 b (+ a 1)) (list a b))", "(1 2)"},
        {"(tvar () 1)", "1"},
        {"(attr-val '(a :href \"index.html\" :target \"_blank\" \"Homepage\") :target)", "_blank"},
        {"(attr-val '(a :href \"index.html\" :target \"_blank\" \"Homepage\") :title)", "NIL"},
        {"(attr-val '(p 1 :class 2) :class)", "NIL"},
        {"(attr-val '(input :type :text :name 4) :name)", "4"},
        {"(cont-list '(p :class 1 2 3))", "(2 3)"},
        {"(cont-list '(p 1))", "(1)"},
        {"(cont-list '(br))", "NIL"},
        {"(cont-list '(img :src 1))", "NIL"},
    });
}

TEST(Helpers, ErrorsOfHelpers) {
    using mivo::testing::condition_class_of;
    EXPECT_TRUE(mivo::testing::signals("(flatten '(1 . 2))", "type-error"));
    EXPECT_TRUE(mivo::testing::signals("(cat '(1 . 2))", "type-error"));
    EXPECT_TRUE(mivo::testing::signals("(even-elements 3)", "type-error"));
    // The first two elements are fine here; it is the tail, 3 in place of a list, that must be
    // noticed and not silently dropped.
    EXPECT_TRUE(mivo::testing::signals("(odd-elements '(1 2 . 3))", "type-error"));
    EXPECT_TRUE(mivo::testing::signals("(pair-elements '(1 . 2))", "type-error"));
    EXPECT_TRUE(mivo::testing::signals("(strcat \"a\" 1)", "type-error"));
    // Without its list of variables the form fails at expansion, whereas an empty list, as in
    // (tvar () 1), is valid.
    EXPECT_NE(condition_class_of("(macroexpand '(tvar))"), "no condition");
}

}  // namespace
