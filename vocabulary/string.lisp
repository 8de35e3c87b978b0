;;;; Building strings out of nested lists, and escaping them.

(in-package "MIVO")

(defun cat (&rest values)
  "Return a new string of all VALUES, nested lists flattened, each written as
PRINC writes it: a string as its characters, a number in decimal, a symbol
by its name (in upper case); NIL adds nothing.
  (cat \"a\" 1 '(b \"c\") nil) => \"a1Bc\""
  ;; The printed forms are those of ~a; a native joins them in one allocation.
  (%cat values))

(defun mapcat (funct list)
  "Call FUNCT on each element of LIST and return the results joined as CAT
joins them.
  (mapcat #'string-upcase '(\"a\" \"b\")) => \"AB\""
  (check-type list list)
  (%cat (mapcar funct list)))

(defun echo (&rest values)
  "Write what CAT makes of VALUES to *standard-output*, which is the page while
a page is built, and return that string.  The way a page puts text into
itself.
  (echo (p \"Hi\") 3) => \"<p>Hi</p>3\""
  (%write-text (%cat values) *standard-output*))

(defmacro strcat (&rest forms)
  "Expand into (concatenate 'string FORMS...): the strings joined, without
flattening or printing; each form must give a string (or a sequence of
characters).
  (strcat \"a\" \"b\" \"c\") => \"abc\""
  `(concatenate 'string ,@forms))

(defun char-index (char text start &optional end)
  "Return the index of the first CHAR in TEXT at or after START and before
END (the end of TEXT when NIL), or NIL: POSITION of one character, without
the call per element of the generic sequence function.
  (char-index #\\b \"abcb\" 2) => 3"
  (%char-index char text start end nil))

(defun last-char-index (char text &optional (start 0) end)
  "Return the index of the last CHAR in TEXT at or after START and before END
(the end of TEXT when NIL), or NIL: POSITION of one character from the end.
  (last-char-index #\\b \"abcb\") => 3"
  (%char-index char text start end t))

;;; Escaping.  One escaper, ESCAPE-STRING, told which characters to replace
;;; and by what; each kind of escape below is one use of it.

(defun escape-string (text &key test replacement)
  "Return TEXT with each character for which TEST is true replaced by the
string that REPLACEMENT, a function of the character, gives for it (\"\"
leaves the character out).  REPLACEMENT may instead be a list of (character
. string): then each listed character is replaced by its string, in one pass
of a native, and TEST is not used.  When no character of TEXT is to be
replaced, return TEXT itself (EQ, not a copy): a caller that modifies the
result in place must copy it first."
  (if (listp replacement)
      (%escape-characters text replacement)
      (let ((first (position-if test text)))
        (if (null first)
            text
            (with-output-to-string (out)
              (loop for start = 0 then (1+ at)
                    for at = first then (position-if test text :start start)
                    do (write-string text out :start start :end at)
                    while at
                    do (write-string (funcall replacement (char text at)) out)))))))

(defun entities (characters)
  ;; The replacement list of CHARACTERS by their HTML and XML entities.
  (map 'list (lambda (char)
               (assoc char '((#\& . "&amp;") (#\< . "&lt;") (#\> . "&gt;") (#\" . "&quot;"))))
       characters))

;; "&" is one of the characters replaced, and the replacements are not
;; looked at again: an entity in TEXT comes out with its "&" escaped.
(defparameter *content-entities* (entities "&<>")
  "The characters that element content cannot hold as they are, with their entities.")

(defparameter *attribute-entities* (entities "&\"")
  "The characters that a double-quoted attribute value cannot hold as they are, with their entities.")

(defparameter *xml-entities* (entities "&<>\"")
  "The characters that XML text and attribute values cannot hold as they are, with their entities.")

(defun escape-content (text)
  "Return the string TEXT escaped for element content (& < > as &amp; &lt;
&gt;), TEXT itself when it holds none of them; NIL for NIL."
  (when text
    (check-type text string)
    (escape-string text :replacement *content-entities*)))

(defun xml-character-p (char)
  ;; Whether XML can hold CHAR at all.
  (let ((code (char-code char)))
    (and (or (>= code 32) (member code '(9 10 13)))
         (not (or (<= #xD800 code #xDFFF) (member code '(#xFFFE #xFFFF)))))))

(defun xml-text (value)
  "Return VALUE's printed form escaped for XML text and attribute values,
without the characters that XML cannot hold; a string VALUE itself when it
needs neither."
  (escape-string (if (stringp value) value (princ-to-string value))
                 :test (lambda (char) (or (assoc char *xml-entities*) (not (xml-character-p char))))
                 :replacement (lambda (char) (or (cdr (assoc char *xml-entities*)) ""))))

(defun percent-escape (char)
  ;; The byte CHAR of a name in byte form, as a URL writes it: %XX.
  (format nil "%~2,'0X" (char-code char)))

(defun url-path-character-p (char)
  ;; Whether a URL path holds CHAR, a byte, as it is.  & is encoded too: in
  ;; an attribute, a&amp;b would read as a&b.
  (and (< (char-code char) 128)
       (or (alphanumericp char) (find char "/-._~!$'()*+,;=:@"))))

(defun url-path (text)
  "Percent-encode the characters of TEXT that a URL path cannot hold as they
are; TEXT itself when it holds none.  TEXT is a file name in byte form: each
character stands for one byte."
  (escape-string text :test (complement #'url-path-character-p) :replacement #'percent-escape))

(defun uri-component-character-p (char)
  ;; Whether encodeURIComponent keeps CHAR, a byte, as it is.
  (and (< (char-code char) 128)
       (or (alphanumericp char) (find char "-_.!~*'()"))))

(defun percent-encoded (text)
  "Return TEXT as UTF-8 with every byte but letters, digits and -_.!~*'() as
%XX, as JavaScript's encodeURIComponent gives it; its UTF-8 bytes, as a
string of one character per byte, when it has nothing to encode."
  ;; The byte form of a file name is the UTF-8 bytes, one character each.
  (escape-string (%file-name-bytes text)
                 :test (complement #'uri-component-character-p) :replacement #'percent-escape))
