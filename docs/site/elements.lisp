;;;; Chapter 3: elements and attributes, escaping.

(inc "parts/helpers.lisp")

(tvar (page-name "elements"
       page-body
       (list
        (p "Every HTML element is a function of the same name that returns the element "
           "as a string. Its arguments are the attributes, then the content. Nothing is "
           "printed until the page passes the string to " (ref "echo") ".")
        (example-value "(p \"Hello\")" "\"<p>Hello</p>\"")

        (sect "attributes" "Attributes: keywords first"
              (p "A keyword starts an attribute and the next argument is its value. Attributes "
                 "come first; the first argument that is not a symbol starts the content, and "
                 "everything after it is content.")
              (example "(echo (a :href \"notes.html\" :class \"more\" \"Read the notes\"))"
                       "<a href=\"notes.html\" class=\"more\">Read the notes</a>")
              (p "Values are written as " (tt "princ") " writes them: a string as its characters, "
                 "a number in decimal. A symbol as a value is written in upper case, so give "
                 "values as strings.")
              (example "(echo (td :colspan 2 42) (div :id :main \"x\") (div :id \"main\" \"x\"))"
                       "<td colspan=\"2\">42</td><div id=\"MAIN\">x</div><div id=\"main\">x</div>")
              (p "A keyword after the content is content, not an attribute:")
              (example "(echo (p \"x\" :class \"y\"))" "<p>xCLASSy</p>")
              (subsect "Boolean attributes"
                       (p "An HTML boolean attribute is on when it is present. Give it the empty "
                          "string as its value:")
                       (example "(echo (input :type \"checkbox\" :checked \"\") (button :disabled \"\" \"Send\"))"
                                "<input type=\"checkbox\" checked=\"\"/><button disabled=\"\">Send</button>")
                       (p "Without a value, a void element writes " (tt "checked=\"\"") ", but any "
                          "other element writes the value " (tt "NIL") ":")
                       (example "(echo (p :hidden))" "<p hidden=\"NIL\"></p>"))
              (subsect "Attributes that may be absent"
                       (p "An argument that is " (tt "nil") " vanishes before attributes are paired. "
                          "A value that turns out " (tt "nil") " therefore takes the next argument as "
                          "the value, which is rarely what you meant:")
                       (example "(echo (a :href nil \"Home\"))" "<a href=\"Home\"></a>")
                       (p "Lists are spliced into the arguments, so leave out the whole attribute "
                          "with " (tt "when") ", which gives a list or nothing:")
                       (example "(lvar (current t)
  (echo (a (when current '(:class \"current\")) :href \"index.html\" \"Home\")))"
                                "<a class=\"current\" href=\"index.html\">Home</a>")))

        (sect "content" "Content: strings, numbers, elements and lists"
              (p "Content is written as it is, one item after another, with no space in between. "
                 "Elements nest because an element is a string:")
              (example "(echo (p \"Total: \" 3 \" pages, \" (b \"all\") \" built.\"))"
                       "<p>Total: 3 pages, <b>all</b> built.</p>")
              (p "A list among the arguments is spliced in place, at any depth, and " (tt "nil")
                 " adds nothing. This is how a page turns data into markup:")
              (example "(echo (ul (mapcar #'li '(\"Lisp\" \"HTML\" \"CSS\"))))"
                       "<ul><li>Lisp</li><li>HTML</li><li>CSS</li></ul>")
              (example "(lvar (logged-in nil)
  (echo (p \"Welcome\" (when logged-in \", friend\") \".\")))"
                       "<p>Welcome.</p>")
              (p "An element called with no arguments is empty: " (tt "(p)") " gives "
                 (tt "<p></p>") "."))

        (sect "void" "Void elements"
              (p "Sixteen elements have no content and no end tag: "
                 (mapcar (lambda (name) (list (ref name) " "))
                         '("area" "base" "br" "col" "command" "embed" "hr" "img" "input"
                           "keygen" "link" "meta" "param" "source" "track" "wbr"))
                 ". They take attributes only and are written self-closed:")
              (example "(echo (img :src \"logo.svg\" :alt \"mivo\") (br) (meta :charset \"utf-8\"))"
                       "<img src=\"logo.svg\" alt=\"mivo\"/><br/><meta charset=\"utf-8\"/>"))

        (sect "html" "The document element"
              (p (ref "html") " puts the document type line and a line feed in front of the "
                 "element; no other element adds white space or line breaks.")
              (example "(echo (html (head (title \"x\")) (body \"y\")))"
                       "<!DOCTYPE html>
<html><head><title>x</title></head><body>y</body></html>")
              (p "mivo adds no " (tt "<meta charset>") " of its own: give every page "
                 (tt "(meta :charset \"utf-8\")") " in its head, since its text is UTF-8."))

        (sect "renamed" "Three renamed elements"
              (p "The functions for " (tt "<map>") ", " (tt "<time>") " and " (tt "<search>")
                 " are " (ref "imgmap") ", " (ref "datetime") " and " (ref "search-region")
                 ": the names " (tt "map") ", " (tt "time") " and " (tt "search")
                 " are standard Common Lisp functions that a page still needs.")
              (example "(echo (datetime :datetime \"2026-12-22\" \"22 December\"))"
                       "<time datetime=\"2026-12-22\">22 December</time>")
              (example "(echo (search-region (form :action \"find.html\" (input :name \"q\"))))"
                       "<search><form action=\"find.html\"><input name=\"q\"/></form></search>")
              (p (ref "var") " and " (ref "address") " keep their names."))

        (sect "newer" "Newer elements"
              (p (ref "main") ", " (ref "picture") ", " (ref "template") ", " (ref "dialog") ", "
                 (ref "data") " and " (ref "slot") " are elements like the others:")
              (example "(echo (main (picture (source :srcset \"a.webp\") (img :src \"a.png\" :alt \"\"))
            (data :value \"398\" \"Mini\")))"
                       "<main><picture><source srcset=\"a.webp\"/><img src=\"a.png\" alt=\"\"/></picture><data value=\"398\">Mini</data></main>"))

        (sect "def-elem" "Elements mivo does not have"
              (p "mivo knows 115 elements (see the " (a :href "reference.html" "reference") "). "
                 "Any other, such as a custom element of your own scripts, is one " (ref "def-elem")
                 " away. It defines a function like the built-in ones:")
              (example "(def-elem user-card :desc \"Define a card of the user-card script.\")
(echo (user-card (p \"Hello\")))"
                       "<user-card><p>Hello</p></user-card>")
              (p "Its keys: " (tt ":void t") " makes a void element; " (tt ":fun") " names the "
                 "function differently from the tag; " (tt ":desc") " is its documentation; "
                 (tt ":newline") " adds a line feed " (tt "mivo::before") ", " (tt "mivo::after")
                 " or " (tt "mivo::both") " (symbols of the package " (tt "MIVO") ", so written with "
                 "its prefix).")
              (example "(def-elem fencedframe)
(def-elem portal :fun portal-view)
(echo (fencedframe :src \"ad.html\") (portal-view :src \"next.html\"))"
                       "<fencedframe src=\"ad.html\"></fencedframe><portal src=\"next.html\"></portal>")
              (p :class "note"
                 "A definition made by a page stays for every later page (they share one Lisp), "
                 "but a page must not count on another page having been built first. Put "
                 (tt "def-elem") " forms in an include that each page includes; see "
                 (a :href "layouts.html#shared-image" "the shared image") ". Never define an "
                 "element whose name is a Common Lisp function, such as " (tt "time") " or "
                 (tt "map") ": that is why mivo renamed those two."))

        (sect "escaping" "Escaping: cont and attr"
              (p "No element function escapes anything: every string is copied into the page "
                 "as it is, markup included. That is what lets elements nest, and it means a "
                 (tt "<") " or " (tt "&") " in your text reaches the browser as markup:")
              (example "(echo (p \"Fish & chips <for two>\"))" "<p>Fish & chips <for two></p>")
              (p "Wrap text that may hold such characters in " (ref "cont") " (content): it "
                 "replaces " (tt "&") ", " (tt "<") " and " (tt ">") " with entities.")
              (example "(echo (p (cont \"Fish & chips <for two>\")))"
                       "<p>Fish &amp; chips &lt;for two&gt;</p>")
              (p "Inside an attribute value use " (ref "attr") ", which replaces " (tt "&")
                 " and the double quote:")
              (example "(echo (abbr :title (attr \"say \\\"cheese\\\" & smile\") \"SC\"))"
                       "<abbr title=\"say &quot;cheese&quot; &amp; smile\">SC</abbr>")
              (p "Rules of thumb:")
              (bullets (list "Text you typed into the page and know to be plain needs nothing.")
                       (list "Text from anywhere else (a data file, a title, a file name) goes through "
                             (tt "cont") " in content and " (tt "attr") " in attributes.")
                       (list (tt "cont") " leaves double quotes alone and " (tt "attr") " leaves "
                             (tt "<") " and " (tt ">") " alone: use each in its own place.")
                       (list "Both take strings only. A number goes in as it is, or through "
                             (tt "(cont (princ-to-string n))") "."))
              (p (tt "cont") " takes several strings and joins them; " (tt "nil") " adds nothing:")
              (example-value "(cont \"a<b\" nil \"c>d\")" "\"a&lt;bc&gt;d\""))

        (sect "element-lists" "Elements written as lists"
              (p "Data can describe an element as a list of its name and arguments. "
                 (ref "attr-val") " finds an attribute's value and " (ref "cont-list")
                 " the content:")
              (example-value "(attr-val '(a :href \"index.html\" :target \"_blank\" \"Home\") :target)"
                             "\"_blank\"")
              (example-value "(cont-list '(a :href \"index.html\" \"Home\" \"page\"))"
                             "(\"Home\" \"page\")")
              (p "And " (tt "apply") " renders such a list:")
              (example "(lvar (link '(a :href \"index.html\" \"Home\"))
  (echo (apply (first link) (rest link))))"
                       "<a href=\"index.html\">Home</a>"))))
  (echo (inc "parts/layout.lisp")))
