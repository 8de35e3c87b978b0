;;;; Building strings out of nested lists.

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
