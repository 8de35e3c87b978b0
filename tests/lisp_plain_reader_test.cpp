// The native reader of plain page forms against READ: for every text, each
// form it reads is READ's, down to the kind of string and the offset where
// READ stops; where it declines, READ reads the form from its start.
// In a build without the native reader (for an ECL version it was not tested
// on) every form is left to READ, and the tests expect just that.
#include <sstream>
#include <string>

#include "lisp_env.hpp"

namespace mivo::testing {
namespace {

// Helpers in CL-USER: READINGS-AGREE reads TEXT both ways and gives :ALL
// (every form read natively, as READ reads it), the number of the first
// form the native reader declined (the forms before it agree), or
// (:DIFFERS ...) with what each gave.  READ-PLAINLY gives the native
// reader's two values for the first form of TEXT.
const char* const kHelpers = R"lisp(
(progn
  (defun cl-user::same-object-p (a b)
    (cond ((consp a) (and (consp b) (cl-user::same-object-p (car a) (car b))
                          (cl-user::same-object-p (cdr a) (cdr b))))
          ((stringp a) (and (stringp b) (equal (type-of a) (type-of b)) (string= a b)))
          (t (eql a b))))
  (defun cl-user::native-readings (text)
    (let ((end (length text)) (at 0) (readings '()))
      (loop (multiple-value-bind (form next) (mivo::%read-plain-form text at end :eof)
              (cond ((null next) (push (list :declined at) readings) (return))
                    (t (push (list form next) readings)
                       (when (eq form :eof) (return))
                       (setf at next)))))
      (nreverse readings)))
  (defun cl-user::reader-readings (text)
    (with-input-from-string (in text)
      (let ((*read-eval* nil) (readings '()))
        (loop (let ((start (file-position in)))
                (handler-case (let ((form (read in nil :eof)))
                                (push (list form (file-position in)) readings)
                                (when (eq form :eof) (return)))
                  (error () (push (list :error start) readings) (return)))))
        (nreverse readings))))
  (defun cl-user::readings-agree (text)
    (let ((native (cl-user::native-readings text))
          (reader (cl-user::reader-readings text)))
      (loop for number from 0
            for (form next) in native
            for (read-form read-next) in reader
            do (cond ((eq form :declined)
                      (return (if (eql next (if (zerop number) 0 (second (nth (1- number) reader))))
                                  number
                                  (list :differs native reader))))
                     ((not (and (cl-user::same-object-p form read-form) (eql next read-next)))
                      (return (list :differs native reader))))
            finally (return (if (= (length native) (length reader)) :all (list :differs native reader))))))
  (defun cl-user::read-plainly (text)
    (multiple-value-list (mivo::%read-plain-form text 0 (length text) :eof))))
)lisp";

void define_helpers() {
    static const bool defined = [] {
        EXPECT_EQ(eval(kHelpers), "READ-PLAINLY");
        return true;
    }();
    (void)defined;
}

constexpr bool native_reader = MIVO_NATIVE_READER != 0;

// OUTCOME where the native reader is built, READ_ONLY where it is not.
std::string when_native(const std::string& outcome, const std::string& read_only) {
    return native_reader ? outcome : read_only;
}

std::string agreement(const std::string& text) {
    return eval("(cl-user::readings-agree " + lisp_string(text) + ")");
}

TEST(PlainReader, ReadsPlainFormsAsReadDoes) {
    define_helpers();
    struct Case {
        std::string text;
        std::string outcome;  // :ALL, or the number of the form left to READ
    };
    const Case cases[] = {
        {"(echo (html (head (title \"T\")) (body (p :class \"x\" \"Hello \" (b \"world\")))))", ":ALL"},
        {"", ":ALL"},
        {"  ; only a comment", ":ALL"},
        // Blanks and comments between and inside forms; READ takes one blank
        // after a form and leaves the rest for the next.
        {"; first\n  (a ; inside\n b) ; after\n\n(c)\t\f\r\n", ":ALL"},
        {"(a)\n(b) (c)  d e\n", ":ALL"},
        {"x \"s\" 42 :k 'q", ":ALL"},
        // Strings: escapes, characters beyond ASCII, empty; all of them
        // strings of CHARACTERs, as READ makes them.
        {"(\"a\\\"b\" \"c\\\\d\" \"\\q\" \"caf\xC3\xA9 \xE2\x82\xAC\" \"\" \"line\nbreak\")", ":ALL"},
        // Integers up to 18 digits, signs and leading zeros.
        {"(1 -2 +3 007 -0 123456789012345678)", ":ALL"},
        // Symbols of any case and of signs and marks; NIL and ().
        {"(+ - * / <= /= *x* &rest a.b %foo Mixed nil () t ab1 h2)", ":ALL"},
        {"(:a :h1 :x-y :Key)", ":ALL"},
        {"('a '(b 'c) (quote d) ' e)", ":ALL"},
        {"; caf\xC3\xA9\n(a)", ":ALL"},
        {"(a)(b)\"c\"(d)", ":ALL"},
        // The byte order mark is whitespace to READ, before and after forms.
        {"\xEF\xBB\xBF(a)\xEF\xBB\xBF\"b\"\xEF\xBB\xBF\xEF\xBB\xBF c\xEF\xBB\xBF", ":ALL"},
        // Left to READ: other numbers, package prefixes, escapes, # and
        // backquote syntax, a dotted list, characters beyond ASCII in a name.
        {"(a) (1.5)", "1"},
        {"(1/2)", "0"},
        {"(1e3)", "0"},
        {"(5.)", "0"},
        {"(1234567890123456789)", "0"},
        {"(1+ x)", "0"},
        {"(cl:car x)", "0"},
        {"(cl::car x)", "0"},
        {"(: a)", "0"},
        {"(::a)", "0"},
        {"(|a b|)", "0"},
        {"(a\\b)", "0"},
        {"(a . b)", "0"},
        {"#'car", "0"},
        {"(a) `(b ,c)", "1"},
        {"(a #b101)", "0"},
        {"#| c |# (a)", "0"},
        {"(caf\xC3\xA9)", "0"},
        {"(a\x01" "b)", "0"},
        // What READ fails on: the native reader leaves it to READ too.
        {")", "0"},
        {"(a", "0"},
        {"(a) \"abc", "1"},
        {"'", "0"},
        {"(a ')", "0"},
        {"(\"a\\", "0"},
        {std::string("(a) \"b\"\0c", 9), "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(agreement(c.text), when_native(c.outcome, "0")) << c.text;
}

TEST(PlainReader, InternsAsReadDoes) {
    define_helpers();
    // A new symbol is made in *PACKAGE*, the very one READ then finds; an
    // inherited one is found where it lives.  Left to READ, nothing is read
    // and nothing interned (NIL is no symbol FRESH-ONE finds).
    EXPECT_EQ(eval("(let ((*package* (make-package \"PLAIN-READER-TEST\" :use '(\"CL\"))))"
                   "  (let ((native (first (cl-user::read-plainly \"(fresh-one car)\"))))"
                   "    (list (eq (first native) (find-symbol \"FRESH-ONE\" *package*))"
                   "          (eq (second native) 'cl:car)"
                   "          (eq (first native) (read-from-string \"fresh-one\")))))"),
          when_native("(T T T)", "(T NIL NIL)"));
    // In a locked package a name that exists is read; a new one is left to
    // READ, which signals.
    EXPECT_EQ(eval("(let ((*package* (find-package \"CL\")))"
                   "  (list (cl-user::read-plainly \"(car)\")"
                   "        (cl-user::read-plainly \"(no-such-symbol-in-cl)\")))"),
              when_native("(((CAR) 5) (NIL NIL))", "((NIL NIL) (NIL NIL))"));
}

TEST(PlainReader, OtherReaderSettingsAreLeftToRead) {
    define_helpers();
    struct Case {
        const char* binding;  // a LET binding list around the reading
        const char* outcome;  // what (%READ-PLAIN-FORM "(a 10)" ...) gives
    };
    const Case cases[] = {
        {"()", "((A 10) 6)"},
        {"((*readtable* (copy-readtable nil)))", "((A 10) 6)"},
        {"((*readtable* (copy-readtable)))", "((A 10) 6)"},
        {"((*read-base* 16))", "(NIL NIL)"},
        {"((*read-suppress* t))", "(NIL NIL)"},
        {"((*package* 'not-a-package))", "(NIL NIL)"},
        {"((*readtable* (let ((r (copy-readtable nil))) (setf (readtable-case r) :preserve) r)))", "(NIL NIL)"},
        {"((*readtable* (let ((r (copy-readtable nil))) (set-macro-character #\\[ (lambda (s c) c) nil r) r)))",
         "(NIL NIL)"},
        {"((*readtable* (let ((r (copy-readtable nil))) (set-macro-character #\\\" (lambda (s c) c) nil r) r)))",
         "(NIL NIL)"},
        {"((*readtable* (let ((r (copy-readtable nil))) (set-syntax-from-char #\\x #\\Space r) r)))", "(NIL NIL)"},
        {"((*readtable* (let ((r (copy-readtable nil))) (set-syntax-from-char (code-char 955) #\\( r) r)))",
         "(NIL NIL)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(std::string("(let ") + c.binding + " (cl-user::read-plainly \"(a 10)\"))"),
                  when_native(c.outcome, "(NIL NIL)"))
            << c.binding;
    }
}

TEST(PlainReader, AgreesWithReadOnEditedPages) {
    // Random edits of a page, with the characters that matter to the reader
    // (the byte order mark is whitespace, a NUL cannot be put back):
    // whatever the native reader reads is what READ reads, and where it stops
    // READ goes on from the same offset.
    define_helpers();
    EXPECT_EQ(eval(R"lisp(
(let ((page (format nil "; a page~%(echo (html (head (title \"A & B\"))~%  (body :class \"x\" (p 'q \"caf~c\" -12 :k) ; note~%   (ul (li \"a\\\"b\") nil))))~%(c)" (code-char 233)))
      (alphabet (format nil "()\";'\\|:.ab1-+ ~%~c~c~c" (code-char 233) (code-char #xFEFF) (code-char 0)))
      (seed 12345)
      (read-natively 0)
      (left-to-read 0))
  (flet ((next (n)
           (setf seed (mod (+ (* seed 1103515245) 12345) 2147483648))
           (mod (ash seed -8) n))
         (edit (text at c kind)
           (case kind
             (0 (concatenate 'string (subseq text 0 at) (string c) (subseq text at)))
             (1 (concatenate 'string (subseq text 0 at) (subseq text (min (length text) (1+ at)))))
             (t (let ((copy (copy-seq text))) (setf (char copy at) c) copy)))))
    (block edits
      (dotimes (i 3000)
        (let ((text page))
          (dotimes (j (1+ (next 3)))
            (setf text (edit text (next (length text)) (char alphabet (next (length alphabet))) (next 3))))
          (let ((outcome (cl-user::readings-agree text)))
            (cond ((eq outcome :all) (incf read-natively))
                  ((integerp outcome) (incf left-to-read))
                  (t (return-from edits (list :differs text outcome)))))))
      (if (and (> read-natively 300) (> left-to-read 300)) :agree (list read-natively left-to-read)))))
)lisp"),
              when_native(":AGREE", "(0 3000)"));
}

TEST(PlainReader, IsBuiltOnlyForTestedEclVersions) {
    // The build's choice, for the ECL running now: on exactly when it is
    // wanted and ECL's version is one the reader was tested on.
    const std::string running = eval("(lisp-implementation-version)");
    std::istringstream tested(MIVO_NATIVE_READER_ECL_VERSIONS);
    bool known = false;
    for (std::string version; tested >> version;) known = known || version == running;
    EXPECT_EQ(native_reader, MIVO_NATIVE_READER_WANTED && known) << running;
    // And the reader follows it: a plain form is read, or left to READ.
    define_helpers();
    EXPECT_EQ(eval("(cl-user::read-plainly \"(a)\")"), when_native("((A) 3)", "(NIL NIL)"));
}

// Where READ would recurse on 100,000 open parentheses or prefixes, the form
// is beyond the nesting limit; where they stand in a string, a comment, a
// name or a character, or after the form, or each in a short list of its own,
// it is within.
TEST(PlainReader, FindsNestingThatReadRecursesOn) {
    EXPECT_EQ(eval(R"lisp(
(flet ((nesting (&rest parts)
         (let ((text (apply #'concatenate 'string
                            (mapcar (lambda (part)
                                      (if (stringp part) part
                                          (with-output-to-string (out)
                                            (dotimes (i 100000) (write-string (car part) out)))))
                                    parts))))
           (if (mivo::%nesting-beyond-limit text 0 (length text)) :beyond :within))))
  (list (nesting '("("))
        (nesting "(echo " '("(list "))
        (nesting '("'"))
        (nesting '("`(,@"))
        (nesting '("#("))
        (nesting "#-ecl " '("("))
        (nesting "#p" '("'"))
        (nesting "\"" '("(") "\"")
        (nesting "(\"\\\"" '("(") "\")")
        (nesting "; " '("(") (string #\Newline) "x")
        (nesting "#| #| |# " '("(") " |# x")
        (nesting "|" '("(") "|")
        (nesting "(" '("#\\( ") ")")
        (nesting "(" '("a\\( ") ")")
        (nesting "(" '("'(a) ") ")")
        (nesting "(a) " '("("))
        (nesting "#+ecl x " '("("))))
)lisp"),
              "(:BEYOND :BEYOND :BEYOND :BEYOND :BEYOND :BEYOND :BEYOND :WITHIN :WITHIN :WITHIN :WITHIN :WITHIN "
              ":WITHIN :WITHIN :WITHIN :WITHIN :WITHIN)");
}

}  // namespace
}  // namespace mivo::testing
