;;;; Highlighted code: the block of a piece of code, as Markdown makes one
;;;; of a fenced block, and the stylesheet of its classes.  %HIGHLIGHT is a
;;;; native of the C++ side (GNU source-highlight).

(in-package "MIVO")

(define-condition highlight-failure (error)
  ((message :initarg :message :reader highlight-failure-message))
  (:report (lambda (condition stream)
             (write-string (highlight-failure-message condition) stream))))

(defun highlight (code &key language)
  "Return CODE as the element that Markdown makes of a fenced code block in
LANGUAGE: <pre><code class=\"language-LANGUAGE\">, the code highlighted
as spans with classes (hl-keyword, hl-string, hl-comment, ...; see
HIGHLIGHT-CSS), and </code></pre>.  Common Lisp (\"lisp\"), C, C++,
Python, JavaScript, shell, HTML, CSS, JSON, YAML and the other languages of
GNU source-highlight are known; the code of an unknown language, or of
none, is only escaped.
  (highlight \"(car x)\" :language \"lisp\")
  => \"<pre><code class=\\\"language-lisp\\\"><span class=\\\"hl-cbracket\\\">(</span><span class=\\\"hl-keyword\\\">car</span> x<span class=\\\"hl-cbracket\\\">)</span></code></pre>\""
  (check-type code string)
  (check-type language (or null string))
  (multiple-value-bind (html failure) (%highlight code language)
    (or html
        (error 'highlight-failure
               :message (format nil "The code in ~a cannot be highlighted: ~a." language failure)))))

(defparameter *highlight-css*
  ".hl-keyword, .hl-preproc, .hl-label { color: #cf222e; }
.hl-type, .hl-usertype, .hl-classname { color: #953800; }
.hl-string, .hl-valquote, .hl-value { color: #0a3069; }
.hl-regexp, .hl-specialchar { color: #116329; }
.hl-comment { color: #6e7781; font-style: italic; }
.hl-number, .hl-atom { color: #0550ae; }
.hl-function, .hl-predef_func, .hl-section, .hl-meta { color: #8250df; }
.hl-variable, .hl-predef_var, .hl-key, .hl-keyquote, .hl-attribute, .hl-property, .hl-selector { color: #0550ae; }
.hl-symbol, .hl-cbracket, .hl-paren, .hl-colon { color: #57606a; }
.hl-todo { font-weight: bold; }
.hl-url, .hl-path { text-decoration: underline; }
@media (prefers-color-scheme: dark) {
  .hl-keyword, .hl-preproc, .hl-label { color: #ff7b72; }
  .hl-type, .hl-usertype, .hl-classname { color: #ffa657; }
  .hl-string, .hl-valquote, .hl-value { color: #a5d6ff; }
  .hl-regexp, .hl-specialchar { color: #7ee787; }
  .hl-comment { color: #8b949e; }
  .hl-number, .hl-atom { color: #79c0ff; }
  .hl-function, .hl-predef_func, .hl-section, .hl-meta { color: #d2a8ff; }
  .hl-variable, .hl-predef_var, .hl-key, .hl-keyquote, .hl-attribute, .hl-property, .hl-selector { color: #79c0ff; }
  .hl-symbol, .hl-cbracket, .hl-paren, .hl-colon { color: #8b949e; }
}
"
  "The stylesheet of the classes of highlighted code.")

(defun highlight-css ()
  "Return a stylesheet for the classes of highlighted code: a light scheme,
and a dark one where the reader prefers it (prefers-color-scheme).  Put it
in a style element, or write it to a file the pages link to.
  (subseq (highlight-css) 0 44) => \".hl-keyword, .hl-preproc, .hl-label { color:\""
  *highlight-css*)
