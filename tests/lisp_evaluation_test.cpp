// Page evaluation and includes: what a page prints, which includes its entry
// in the dependency map lists, how relative names resolve, and how failures
// and include cycles end an evaluation.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lisp_env.hpp"

namespace {

using mivo::testing::condition_class_of;
using mivo::testing::eval;
using mivo::testing::signals;
using mivo::testing::write_site_file;

using Files = std::vector<std::pair<std::string, std::string>>;

// NAME may hold a subdirectory, as in "sub/a.lisp"; it is joined to DIRECTORY with a slash, so
// DIRECTORY is given without one at its end.
void write_files(const std::string& directory, const Files& files) {
    for (const auto& [name, text] : files) write_site_file(directory + "/" + name, text);
}

// The form that builds PAGE (a name below the site) with the loader's own
// messages switched on, so that any announcement would show in the result.
std::string build_form(const std::string& page) {
    // PAGE is pasted into a Lisp string literal unescaped, so it must hold no double quote or
    // backslash.
    return "(let ((*load-verbose* t) (*load-print* t)) (mivo::inc-first \"" + page + "\"))";
}

// A string result comes back as its bare characters, which is why callers compare page text
// directly. Inside a list the same string would be printed with its quotes.
std::string build(const std::string& page) { return eval(build_form(page)); }

// The include list stored under PAGE, as names relative to the site, or
// :NO-ENTRY when the map has no key for it.
std::string deps(const std::string& page) {
    // GETHASH's second value separates a key with an empty list, which gives NIL, from no key at
    // all. TRUENAME needs PAGE to exist on disk, so write the file before asking. The list runs
    // from the newest include to the oldest.
    return eval(
        "(multiple-value-bind (list found)"
        "    (gethash (truename \"" +
        page +
        "\") mivo::*lisp-dependencies*)"
        "  (if found"
        "      (mapcar (lambda (p) (enough-namestring p mivo::*document-root*)) list)"
        "      :no-entry))");
}

// Whether TEXT contains the PARTS one after another, in order.
bool contains_in_order(const std::string& text, const std::vector<std::string>& parts) {
    // Searching resumes after the end of the previous match, so a part named twice needs two
    // separate occurrences: {"page.lisp", "page.lisp"} fails on a text that mentions the file
    // once. An empty list of parts gives true.
    std::size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) return false;
        at += part.size();
    }
    return true;
}

// Values of top-level forms are dropped; what reaches the result is what the forms write to
// standard output. The later cases pin down the reader state, package and pathname variables a
// page starts with.
TEST(PageEvaluation, OutputIsWhatTheFormsPrintInOrder) {
    struct Case {
        const char* name;
        const char* source;
        const char* output;
    };
    // The symbols b and e print as B and E because the standard reader upcases them. In
    // "printers-in-order", FORMAT gives a1, PRINC B, WRITE-STRING c, ECHO d2E with no separators,
    // and TERPRI the newline: "a1Bcd2E\n".
    const Case cases[] = {
        {"empty", "", ""},
        {"comments-only", ";; nothing here\n#| nor here |#\n", ""},
        {"values-discarded", R"lisp((+ 1 2) "value" 'symbol)lisp", ""},
        {"printers-in-order", R"lisp((format t "a~a" 1) (princ 'b) (write-string "c") (echo "d" 2 '(e)) (terpri))lisp",
         "a1Bcd2E\n"},
        {"utf-8-source", R"lisp((princ "café ☃"))lisp", "café ☃"},
        {"element-page", R"lisp((echo (html (head (title "x")) (body (p "y")))))lisp",
         "<!DOCTYPE html>\n<html><head><title>x</title></head><body><p>y</p></body></html>"},
        // Each form is evaluated before the next one is read.
        {"read-after-eval",
         R"lisp((setf *readtable* (copy-readtable))
                (set-macro-character #\! (lambda (s c) (declare (ignore s c)) "bang"))
                (princ !))lisp",
         "bang"},
        {"in-package-applies-to-later-forms",
         R"lisp((in-package "MIVO") (princ (eq 'closed-elem (find-symbol "CLOSED-ELEM" "MIVO"))))lisp", "T"},
        {"read-in-cl-user", R"lisp((princ (package-name *package*)))lisp", "COMMON-LISP-USER"},
        {"load-variables",
         R"lisp((princ (list (pathname-name *load-pathname*) (equal *load-truename* mivo::*lisp-file*))))lisp",
         "(load-variables T)"},
        {"default-pathname-is-own-directory",
         R"lisp((princ (equal *default-pathname-defaults*
                              (make-pathname :name nil :type nil :version nil :defaults *load-truename*))))lisp",
         "T"},
    };
    for (const Case& c : cases) {
        // The case name becomes the file name, so names must be distinct and valid in a path.
        // "load-variables" also prints its own name through *load-pathname*, so renaming that case
        // changes its expected output.
        const std::string page = std::string("eval/out/") + c.name + ".lisp";
        write_site_file(page, c.source);
        EXPECT_EQ(build(page), c.output) << c.name;
    }
}

TEST(PageEvaluation, PackageAndReadtableChangesStayInTheirFile) {
    // Once rt-inc.lisp sets the case to :preserve, the reader no longer upcases, so its last form
    // has to spell PRINC and SYMBOL-NAME in capitals to find the standard functions. The quoted
    // abc then keeps its lower case.
    write_files("eval/scope",
                {
                    {"in-package.lisp", R"lisp((in-package "MIVO"))lisp"},
                    {"show-package.lisp", R"lisp((princ (package-name *package*)))lisp"},
                    {"pkg-inc.lisp", R"lisp((in-package "MIVO") (princ (package-name *package*)))lisp"},
                    {"pkg-page.lisp", R"lisp((echo (inc "pkg-inc.lisp") "/") (princ (package-name *package*)))lisp"},
                    {"rt-inc.lisp", R"lisp((setf *readtable* (copy-readtable nil))
                               (setf (readtable-case *readtable*) :preserve)
                               (PRINC (SYMBOL-NAME 'abc)))lisp"},
                    {"rt-page.lisp", R"lisp((echo (inc "rt-inc.lisp") "/") (princ (symbol-name 'abc)))lisp"},
                });
    // The package is read in the same evaluation, straight after the build, so a change leaking
    // out of the page would show before a new call could reset it. The page prints nothing, hence
    // the empty string.
    EXPECT_EQ(eval("(list " + build_form("eval/scope/in-package.lisp") + " (package-name *package*))"),
              "(\"\" \"COMMON-LISP-USER\")");
    EXPECT_EQ(build("eval/scope/show-package.lisp"), "COMMON-LISP-USER");
    // The include prints its own package, MIVO, while the page that called it still runs in
    // COMMON-LISP-USER afterwards.
    EXPECT_EQ(build("eval/scope/pkg-page.lisp"), "MIVO/COMMON-LISP-USER");
    // The same name is read twice: as abc in the include, under the preserving copy, then as ABC
    // in the page, whose readtable is unchanged.
    EXPECT_EQ(build("eval/scope/rt-page.lisp"), "abc/ABC");
    EXPECT_EQ(eval("(readtable-case *readtable*)"), ":UPCASE");
}

// Here the pages modify the current readtable object instead of assigning a new one. Rebinding
// *readtable* to the same object would not contain that, so a page has to read with a copy of its
// own.
TEST(PageEvaluation, ChangesToTheReadtableItselfStayWithThePageAndItsIncludes) {
    write_files(
        "eval/reader",
        {
            {"case.lisp", R"lisp((setf (readtable-case *readtable*) :preserve) (PRINC (SYMBOL-NAME 'abc)))lisp"},
            {"macro.lisp", R"lisp((set-macro-character #\! (lambda (s c) (declare (ignore s c)) "bang"))
                              (princ (list ! (inc "sees-macro.lisp"))))lisp"},
            {"sees-macro.lisp", R"lisp((princ !))lisp"},
            {"after.lisp", R"lisp((princ (list (symbol-name 'abc) (readtable-case *readtable*) '!x)))lisp"},
        });
    EXPECT_EQ(build("eval/reader/case.lisp"), "abc");
    // The first bang comes from the page's own use of the macro character, the second from the
    // include, which defines none and so must be reading with the page's readtable.
    EXPECT_EQ(build("eval/reader/macro.lisp"), "(bang bang)");
    // In a page built later, the exclamation mark is an ordinary constituent again, so !x reads as
    // the symbol !X, and the case is back to :UPCASE.
    EXPECT_EQ(build("eval/reader/after.lisp"), "(ABC UPCASE !X)");
    EXPECT_EQ(eval("(list (readtable-case *readtable*) (get-macro-character #\\!))"), "(:UPCASE NIL)");
}

TEST(PageEvaluation, StateVariablesDuringAndAfterABuild) {
    write_files(
        "eval/state",
        {
            {"who.lisp",
             R"lisp((princ (list (pathname-name mivo::*lisp-file*) (pathname-name mivo::*lisp-mainfile*))))lisp"},
            {"page.lisp", R"lisp((echo (inc "who.lisp"))
                             (princ (list (pathname-name mivo::*lisp-file*)
                                          (pathname-name mivo::*lisp-mainfile*))))lisp"},
        });
    // The main file has no value outside a build. This is checked before the build so that the
    // same check afterwards shows the binding was undone.
    EXPECT_EQ(eval("(boundp 'mivo::*lisp-mainfile*)"), "NIL");
    // While who.lisp runs, the current file is who and the main file is page. Back in page.lisp
    // the current file is page again, so both names match.
    EXPECT_EQ(build("eval/state/page.lisp"), "(who page)(page page)");
    // The two variables end differently: *lisp-file* still names the page built last, while
    // *lisp-mainfile* is unbound again.
    EXPECT_EQ(eval("(list (equal mivo::*lisp-file* (truename \"eval/state/page.lisp\"))"
                   "      (boundp 'mivo::*lisp-mainfile*))"),
              "(T NIL)");
    // who.lisp exists, so the error comes from calling INC with no page being built and not from a
    // missing file.
    EXPECT_TRUE(signals("(inc \"eval/state/who.lisp\")", "unbound-variable"));
}

TEST(PageEvaluation, DefinitionsOfAPageStayForLaterPages) {
    write_files("eval/shared",
                {
                    {"defines.lisp", R"lisp((defun eval-test-shared () "shared") (defvar *eval-test-counter* 0))lisp"},
                    {"uses.lisp", R"lisp((princ (eval-test-shared)) (princ (incf *eval-test-counter*)))lisp"},
                });
    // Order matters in these three builds: the first defines the function and sets the counter to
    // 0, and the next two raise it to 1 and 2. Nothing is undone between pages.
    EXPECT_EQ(build("eval/shared/defines.lisp"), "");
    EXPECT_EQ(build("eval/shared/uses.lisp"), "shared1");
    EXPECT_EQ(build("eval/shared/uses.lisp"), "shared2");
}

TEST(PageEvaluation, MissingPageIsAFileErrorThatLeavesTheMapAlone) {
    EXPECT_TRUE(signals("(mivo::inc-first \"eval/no-such-page.lisp\")", "file-error"));
    // T needs both the file error and an unchanged number of keys; if no error came, the form
    // would give the page's text instead.
    EXPECT_EQ(eval("(let ((n (hash-table-count mivo::*lisp-dependencies*)))"
                   "  (handler-case (mivo::inc-first \"eval/no-such-page.lisp\")"
                   "    (file-error () (= n (hash-table-count mivo::*lisp-dependencies*)))))"),
              "T");
}

TEST(Includes, RelativeNamesResolveAgainstTheIncludingFile) {
    // Each directory has its own b.lisp and data.lisp; only the neighbours of
    // the evaluating file may be found.
    write_files(
        "eval/rel",
        {
            {"page.lisp", R"lisp((echo (inc "sub/a.lisp") "|" (read-lisp "data.lisp") "|"
                                   (with-open-file (s "data.lisp") (read-line s))))lisp"},
            {"data.lisp", R"lisp("page-data")lisp"},
            {"b.lisp", R"lisp((princ "top-b"))lisp"},
            {"sub/a.lisp", R"lisp((echo "a:" (inc "b.lisp") ":" (inc "../b.lisp") ":" (read-lisp "data.lisp")))lisp"},
            {"sub/b.lisp", R"lisp((princ "sub-b"))lisp"},
            {"sub/data.lisp", R"lisp("sub-data")lisp"},
        });
    // Within sub/a.lisp, "b.lisp" is sub/b.lisp and "../b.lisp" the one above. Once that include
    // returns, "data.lisp" means the page's own neighbour again. READ-LISP gives the string
    // object, printed without quotes, while READ-LINE gives the raw line with them.
    EXPECT_EQ(build("eval/rel/page.lisp"), "a:sub-b:top-b:sub-data|page-data|\"page-data\"");
    // sub/a.lisp is recorded before the files it includes, so it stands last in this newest-first
    // list. Files read with READ-LISP or opened as streams are not listed.
    EXPECT_EQ(deps("eval/rel/page.lisp"), R"(("eval/rel/b.lisp" "eval/rel/sub/b.lisp" "eval/rel/sub/a.lisp"))");
    EXPECT_EQ(eval("(equal *default-pathname-defaults* mivo::*document-root*)"), "T");
}

TEST(Includes, EachPageListsTheDistinctFilesItIncluded) {
    struct Case {
        const char* name;
        Files files;  // page.lisp among them
        const char* output;
        const char* deps;  // relative to the case's directory
        // Included files that must have no key of their own: nested includes are credited to the
        // page being built, not to the file that names them.
        std::vector<const char*> without_entry;
    };
    // Each name is also the case's directory, and "one-file-under-several-names" spells it out in
    // an include path, so the two must be changed together. In "nested-and-repeated" a.lisp gives
    // AB twice and b.lisp B once, hence ABABB, yet each file is listed once.
    const Case cases[] = {
        {"none", {{"page.lisp", R"lisp((princ 1))lisp"}}, "1", "NIL", {}},
        {"nested-and-repeated",
         {{"page.lisp", R"lisp((echo (inc "a.lisp") (inc "a.lisp") (inc "b.lisp")))lisp"},
          {"a.lisp", R"lisp((echo "A" (inc "b.lisp")))lisp"},
          {"b.lisp", R"lisp((princ "B"))lisp"}},
         "ABABB",
         R"(("b.lisp" "a.lisp"))",
         {"a.lisp", "b.lisp"}},
        {"deep",
         {{"page.lisp", R"lisp((echo (inc "a.lisp")))lisp"},
          {"a.lisp", R"lisp((echo "a" (inc "b.lisp")))lisp"},
          {"b.lisp", R"lisp((echo "b" (inc "c.lisp")))lisp"},
          {"c.lisp", R"lisp((princ "c"))lisp"}},
         "abc",
         R"(("c.lisp" "b.lisp" "a.lisp"))",
         {"a.lisp", "b.lisp", "c.lisp"}},
        {"one-file-under-several-names",
         {{"page.lisp",
           R"lisp((echo (inc "x.lisp") (inc "./x.lisp") (inc "../one-file-under-several-names/x.lisp")
                        (inc (merge-pathnames "x.lisp"))))lisp"},
          {"x.lisp", R"lisp((princ "x"))lisp"}},
         "xxxx",
         R"(("x.lisp"))",
         {}},
        {"output-never-printed",
         {{"page.lisp", R"lisp((inc "quiet.lisp") (princ "P"))lisp"},
          {"quiet.lisp", R"lisp((princ "Q") (inc "inner.lisp"))lisp"},
          {"inner.lisp", R"lisp((princ "I"))lisp"}},
         "P",
         R"(("inner.lisp" "quiet.lisp"))",
         {"quiet.lisp"}},
    };
    for (const Case& c : cases) {
        const std::string directory = std::string("eval/deps/") + c.name;
        write_files(directory, c.files);
        EXPECT_EQ(build(directory + "/page.lisp"), c.output) << c.name;
        // Names are cut down to the case's directory through its truename, since the map holds
        // truenames. A NIL here covers both an empty list and an absent key; deps() tells those
        // apart.
        EXPECT_EQ(eval("(mapcar (lambda (p) (enough-namestring p (truename \"" + directory +
                       "/\")))"
                       "        (gethash (truename \"" +
                       directory + "/page.lisp\") mivo::*lisp-dependencies*))"),
                  c.deps)
            << c.name;
        for (const char* include : c.without_entry) {
            EXPECT_EQ(deps(directory + "/" + include), ":NO-ENTRY") << c.name << " " << include;
        }
    }
}

TEST(Includes, EachEvaluationStartsThePagesListAfresh) {
    const std::string page = "eval/fresh/page.lisp";
    write_files("eval/fresh", {{"x.lisp", "(princ 'x)"}, {"y.lisp", "(princ 'y)"}});
    write_site_file(page, R"lisp((echo (inc "x.lisp") (inc "y.lisp")))lisp");
    EXPECT_EQ(build(page), "XY");
    EXPECT_EQ(deps(page), R"(("eval/fresh/y.lisp" "eval/fresh/x.lisp"))");
    write_site_file(page, R"lisp((echo (inc "y.lisp")))lisp");
    EXPECT_EQ(build(page), "Y");
    // x.lisp is gone although the same page listed it a build ago, so the list is replaced and not
    // added to.
    EXPECT_EQ(deps(page), R"(("eval/fresh/y.lisp"))");
    write_site_file(page, R"lisp((error "stop") (inc "y.lisp"))lisp");
    EXPECT_TRUE(signals(build_form(page), "simple-error"));
    // The page failed before reaching its include. NIL and not :NO-ENTRY shows that the key is
    // there with an empty list: the old list was cleared at the start, not at a successful end.
    EXPECT_EQ(deps(page), "NIL");
}

TEST(Includes, AFailureEndsThePageAndKeepsWhatWasRecordedBeforeIt) {
    struct Case {
        const char* name;
        const char* source;
        const char* condition;
        const char* deps;
    };
    // A missing include is not recorded, whereas bad.lisp is, because an include is listed before
    // it is evaluated. In "unclosed-form" the first form has already run when the reader meets the
    // end of the file, so ok.lisp is still listed.
    const Case cases[] = {
        {"missing-include", R"lisp((inc "ok.lisp") (princ "partial") (inc "missing.lisp"))lisp", "file-error",
         R"(("ok.lisp"))"},
        {"error-after-include", R"lisp((inc "ok.lisp") (error "boom"))lisp", "simple-error", R"(("ok.lisp"))"},
        {"error-inside-include", R"lisp((inc "bad.lisp") (inc "never.lisp"))lisp", "type-error",
         R"(("ok.lisp" "bad.lisp"))"},
        {"unbound-variable", R"lisp((inc "ok.lisp") (princ eval-test-no-such-variable))lisp", "unbound-variable",
         R"(("ok.lisp"))"},
        {"unclosed-form", R"lisp((inc "ok.lisp") (princ (list 1 2))lisp", "end-of-file", R"(("ok.lisp"))"},
        {"element-argument", R"lisp((echo (p '(1 . 2))) (inc "ok.lisp"))lisp", "type-error", "NIL"},
    };
    // These files are shared by the cases, whose pages are written beside them; a case named ok,
    // bad or never would overwrite one.
    write_files("eval/fail", {
                                 {"ok.lisp", R"lisp((princ "ok"))lisp"},
                                 {"bad.lisp", R"lisp((inc "ok.lisp") (car 1))lisp"},
                                 {"never.lisp", R"lisp((princ "never"))lisp"},
                             });
    for (const Case& c : cases) {
        const std::string page = std::string("eval/fail/") + c.name + ".lisp";
        write_site_file(page, c.source);
        EXPECT_TRUE(signals(build_form(page), c.condition)) << c.name;
        EXPECT_EQ(eval("(mapcar #'file-namestring (gethash (truename \"" + page + "\") mivo::*lisp-dependencies*))"),
                  c.deps)
            << c.name;
        // The failed evaluation's bindings are undone and the next page builds.
        EXPECT_EQ(eval("(equal *default-pathname-defaults* mivo::*document-root*)"), "T") << c.name;
        EXPECT_EQ(build("eval/fail/ok.lisp"), "ok") << c.name;
    }
}

TEST(Includes, AFileThatIncludesItselfFailsNamingTheChain) {
    struct Case {
        const char* name;
        Files files;
        std::vector<std::string> chain;  // files of the report, in order
    };
    // The chain begins at the page and not where the loop closes: in "through-others" the loop is
    // a, b, a, but page.lisp still comes first.
    const Case cases[] = {
        {"direct", {{"page.lisp", R"lisp((inc "page.lisp"))lisp"}}, {"page.lisp", "page.lisp"}},
        {"through-others",
         {{"page.lisp", R"lisp((princ (inc "a.lisp")))lisp"},
          {"a.lisp", R"lisp((inc "b.lisp"))lisp"},
          {"b.lisp", R"lisp((inc "a.lisp"))lisp"}},
         {"page.lisp", "a.lisp", "b.lisp", "a.lisp"}},
        {"back-to-the-page",
         {{"page.lisp", R"lisp((inc "sub/x.lisp"))lisp"}, {"sub/x.lisp", R"lisp((inc "../page.lisp"))lisp"}},
         {"page.lisp", "sub/x.lisp", "page.lisp"}},
    };
    for (const Case& c : cases) {
        const std::string directory = std::string("eval/cycle/") + c.name;
        write_files(directory, c.files);
        const std::string form = build_form(directory + "/page.lisp");
        EXPECT_TRUE(signals(form, "mivo::include-cycle")) << c.name;
        // The form is run a second time because signals() tells just the condition's class, while
        // eval() gives the text of the report. Failing again the same way also shows that the
        // first run left no include chain behind.
        const std::string report = eval(form);
        std::vector<std::string> parts;
        for (const std::string& file : c.chain) parts.push_back(directory + "/" + file);
        EXPECT_TRUE(contains_in_order(report, parts)) << c.name << ": " << report;
    }
    write_site_file("eval/cycle/after.lisp", "(princ 'fine)");
    EXPECT_EQ(build("eval/cycle/after.lisp"), "FINE");
}

// TVAR binds dynamically, so the value is visible while the include is evaluated; LVAR binds
// lexically, so a separately loaded file cannot see it. The handlers turn an unbound variable into
// text, which gives T, unbound, then L from the page itself.
TEST(Includes, TemplateVariablesReachIncludesLexicalOnesDoNot) {
    write_files("eval/vars",
                {
                    {"page.lisp", R"lisp((tvar (eval-test-tv "T") (echo (inc "show-tv.lisp")))
                             (lvar (eval-test-lv "L") (echo (inc "show-lv.lisp") eval-test-lv)))lisp"},
                    {"show-tv.lisp", R"lisp((princ (handler-case eval-test-tv (unbound-variable () "unbound"))))lisp"},
                    {"show-lv.lisp", R"lisp((princ (handler-case eval-test-lv (unbound-variable () "unbound"))))lisp"},
                });
    EXPECT_EQ(build("eval/vars/page.lisp"), "TunboundL");
    EXPECT_EQ(eval("(boundp 'eval-test-tv)"), "NIL");
}

TEST(Includes, NonAsciiNamesFindTheirFilesAndAgreeWithTruenames) {
    write_files("eval/uni", {
                                {"menü.lisp", R"lisp((princ "Menü"))lisp"},
                                {"café.lisp", R"lisp("Kaffee ☕")lisp"},
                                {"seite.lisp", R"lisp((echo (inc "menü.lisp") "/" (read-lisp "café.lisp")))lisp"},
                                {"über.lisp", R"lisp((princ "ü"))lisp"},
                            });
    EXPECT_EQ(build("eval/uni/seite.lisp"), "Menü/Kaffee ☕");
    EXPECT_EQ(build("eval/uni/über.lisp"), "ü");
    // Truenames from a directory listing are the keys and the include list;
    // über.lisp is listed as a name starting with the byte C3 ("Ã").
    const std::string listed =
        "(let* ((files (directory \"eval/uni/*.lisp\"))"
        "       (named (lambda (prefix) (find-if (lambda (p) (eql 0 (search prefix (pathname-name p)))) files))))";
    // The text in `listed` leaves its LET* open, and each use closes it. The prefix "men" stops
    // before the umlaut, so it matches however the name's bytes are decoded. über.lisp includes
    // nothing, so its key is checked through GETHASH's second value.
    EXPECT_EQ(eval(listed + " (list (equal (gethash (funcall named \"seite\") mivo::*lisp-dependencies*)"
                            "              (list (funcall named \"men\")))"
                            "       (nth-value 1 (gethash (funcall named \"Ã\") mivo::*lisp-dependencies*))))"),
              "(T T)");
    // So do the truenames after a save and a load of the map.
    EXPECT_EQ(eval(listed + " (write-hash mivo::*lisp-dependencies* \"eval/uni-deps.lisp\")"
                            "  (let ((loaded (read-hash \"eval/uni-deps.lisp\")))"
                            "    (equal (gethash (funcall named \"seite\") loaded)"
                            "           (list (funcall named \"men\"))))))"),
              "T");
}

}  // namespace

namespace {

TEST(PageText, APageThatIsNotUtf8FailsWithAFileErrorNamingIt) {
    // Byte E9 opens a three-byte sequence in UTF-8, but a double quote follows it, so the text
    // cannot be decoded. The escape is safe from absorbing more digits because a backslash comes
    // next.
    mivo::testing::write_site_file("text/latin1.lisp", "(echo \"caf\xE9\")");
    EXPECT_TRUE(mivo::testing::signals("(mivo::inc-first \"text/latin1.lisp\")", "file-error"));
    const std::string report = mivo::testing::eval("(mivo::inc-first \"text/latin1.lisp\")");
    EXPECT_NE(report.find("latin1.lisp: not UTF-8 text"), std::string::npos) << report;
}

}  // namespace
