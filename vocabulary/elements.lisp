;;;; The page language's elements: rendering, escaping and the element
;;;; functions.

(in-package "MIVO")

;;; Rendering.  CLOSED-ELEM and VOID-ELEM hand the work to a native renderer
;;; that builds each element's string in one allocation; ATTRIBS-CONTENT and
;;; ATTRIBS give the part after the tag by the same rules, from the same
;;; renderer.

(defun attribs-content (list)
  "Convert a tag's argument list into a proper HTML attribute string and
content. Return this string. For empty attribute lists, a > sign is returned."
  ;; Each name (a symbol) lower-cased, followed by its value; a last name
  ;; without one gets NIL; then ">" and the content items, each as ~a prints it.
  (%render-attributes list nil))

(defun attribs (list)
  "Convert an attribute list into a proper HTML attribute string.
Return this string, except that empty attribute lists are returned as nil."
  ;; Every item a name lower-cased, followed by its value; a last name
  ;; without one gets an empty value.
  (when list
    (%render-attributes list t)))

;; Inline, so that the element functions call the renderer directly.
(declaim (inline closed-elem void-elem))

(defun closed-elem (tag args)
  (%render-element tag args nil))

(defun void-elem (tag args)
  (%render-element tag args t))

;;; Escaping, by ESCAPE-STRING.

(defun cont (&rest strings)
  "Return the STRINGS escaped for element content (& < > as &amp; &lt; &gt;)
and joined; NIL adds nothing.  Use it for any text that is not known to be
plain: no element function escapes anything.  A single string that needs no
escaping is returned itself, not a copy.
  (cont \"a<b\" \" & c\") => \"a&lt;b &amp; c\""
  (if (and strings (null (cdr strings)))
      (or (escape-content (car strings)) "")
      (mapcat #'escape-content strings)))

(defun attr (string)
  "Return STRING escaped for an attribute value (& and the double quote as
&amp; and &quot;), or NIL for NIL; STRING itself, not a copy, when it needs
no escaping.
  (attr \"say \\\"hi\\\" & go\") => \"say &quot;hi&quot; &amp; go\""
  (when string
    (check-type string string)
    (escape-string string :replacement *attribute-entities*)))

;;; Element definitions

(defmacro def-elem (name &key fun desc void newline)
  "Define the element function FUN (by default NAME), which returns the
element NAME as a string, and return the function's name.  The element is
closed, or void (attributes only, self-closed) when VOID is true; DESC is
its documentation; NEWLINE, one of the symbols MIVO::BEFORE, MIVO::AFTER and
MIVO::BOTH, adds line feeds around it.
  (def-elem portal :desc \"Define an embedded page.\") => PORTAL"
  (let* ((doctype (if (eq name 'html) (format nil "~&<!DOCTYPE html>~C" #\Newline) ""))
         (prefix (if (member newline '(before both))
                     (concatenate 'string doctype (string #\Newline))
                     doctype))
         (suffix (when (member newline '(after both)) (string #\Newline)))
         (args (gensym "ARGS"))
         (call `(,(if void 'void-elem 'closed-elem) ',name ,args)))
    `(defun ,(or fun name) (&rest ,args)
       ,@(when desc (list desc))
       ,(if (or (plusp (length prefix)) suffix)
            ;; As STRCAT of the prefix, the element and the suffix, joined
            ;; in one allocation instead of CONCATENATE's element by element.
            `(%cat (list ,@(when (plusp (length prefix)) (list prefix))
                         ,call
                         ,@(when suffix (list suffix))))
            call))))

(def-elem a :desc "Define a hyperlink.  Return the element <a> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (a :href \"notes.html\" \"Notes\") => \"<a href=\\\"notes.html\\\">Notes</a>\"")
(def-elem abbr :desc "Define an abbreviation.  Return the element <abbr> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (abbr :title \"HyperText Markup Language\" \"HTML\") => \"<abbr title=\\\"HyperText Markup Language\\\">HTML</abbr>\"")
(def-elem address :desc "Define contact information for the author/owner of a document/article.
Return the element <address> as a string: the leading keywords and their
values are its attributes, the rest its content.
  (address \"text\") => \"<address>text</address>\"")
(def-elem area :void t :desc "Define an area inside an image-map.  Return the void element <area/> as a
string: it takes attributes only.
  (area :shape \"rect\" :coords \"0,0,10,10\" :href \"a.html\" :alt \"A\") => \"<area shape=\\\"rect\\\" coords=\\\"0,0,10,10\\\" href=\\\"a.html\\\" alt=\\\"A\\\"/>\"")
(def-elem article :desc "Define an article.  Return the element <article> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (article \"text\") => \"<article>text</article>\"")
(def-elem aside :desc "Define content aside from the page content.  Return the element <aside> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (aside \"text\") => \"<aside>text</aside>\"")
(def-elem audio :desc "Define sound content.  Return the element <audio> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (audio :src \"song.ogg\" :controls \"\") => \"<audio src=\\\"song.ogg\\\" controls=\\\"\\\"></audio>\"")
(def-elem b :desc "Define bold text.  Return the element <b> as a string: the leading keywords
and their values are its attributes, the rest its content.
  (b \"text\") => \"<b>text</b>\"")
(def-elem base :void t :desc "Specify the base URL/target for all relative URLs in a document.  Return the
void element <base/> as a string: it takes attributes only.
  (base :href \"https://example.org/\") => \"<base href=\\\"https://example.org/\\\"/>\"")
(def-elem bdi :desc "Isolate a part of text that might be formatted in a different direction from
other text outside it.  Return the element <bdi> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (bdi \"text\") => \"<bdi>text</bdi>\"")
(def-elem bdo :desc "Override the current text direction.  Return the element <bdo> as a string:
the leading keywords and their values are its attributes, the rest its
content.
  (bdo :dir \"rtl\" \"text\") => \"<bdo dir=\\\"rtl\\\">text</bdo>\"")
(def-elem blockquote :desc "Define a section that is quoted from another source.  Return the element
<blockquote> as a string: the leading keywords and their values are its
attributes, the rest its content.
  (blockquote :cite \"https://example.org/\" (p \"Quoted.\")) => \"<blockquote cite=\\\"https://example.org/\\\"><p>Quoted.</p></blockquote>\"")
(def-elem body :desc "Define the document's body.  Return the element <body> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (body (p \"Hello\")) => \"<body><p>Hello</p></body>\"")
(def-elem br :void t :desc "Define a single line break.  Return the void element <br/> as a string: it
takes attributes only.
  (br) => \"<br/>\"")
(def-elem button :desc "Define a clickable button.  Return the element <button> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (button :type \"submit\" \"Send\") => \"<button type=\\\"submit\\\">Send</button>\"")
(def-elem canvas :desc "Use to draw graphics, on the fly, via scripting (usually JavaScript).
Return the element <canvas> as a string: the leading keywords and their
values are its attributes, the rest its content.
  (canvas :width 300 :height 150) => \"<canvas width=\\\"300\\\" height=\\\"150\\\"></canvas>\"")
(def-elem caption :desc "Define a table caption.  Return the element <caption> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (caption \"text\") => \"<caption>text</caption>\"")
(def-elem cite :desc "Define the title of a work.  Return the element <cite> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (cite \"text\") => \"<cite>text</cite>\"")
(def-elem code :desc "Define a piece of computer code.  Return the element <code> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (code \"(p)\") => \"<code>(p)</code>\"")
(def-elem col :void t :desc "Specify column properties for each column within a <colgroup> element.
Return the void element <col/> as a string: it takes attributes only.
  (col :span 2) => \"<col span=\\\"2\\\"/>\"")
(def-elem colgroup :desc "Specify a group of one or more columns in a table for formatting.  Return
the element <colgroup> as a string: the leading keywords and their values
are its attributes, the rest its content.
  (colgroup (col :span 2)) => \"<colgroup><col span=\\\"2\\\"/></colgroup>\"")
(def-elem command :void t :desc "Define a command button that a user can invoke.  Return the void element
<command/> as a string: it takes attributes only.
  (command :label \"Save\") => \"<command label=\\\"Save\\\"/>\"")
(def-elem data :desc "Link content to a machine-readable value.  Return the element <data> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (data :value \"398\" \"Mini\") => \"<data value=\\\"398\\\">Mini</data>\"")
(def-elem datalist :desc "Specify a list of pre-defined options for input controls.  Return the
element <datalist> as a string: the leading keywords and their values are
its attributes, the rest its content.
  (datalist :id \"colours\" (option :value \"red\")) => \"<datalist id=\\\"colours\\\"><option value=\\\"red\\\"></option></datalist>\"")
(def-elem dialog :desc "Define a dialog box or window.  Return the element <dialog> as a string:
the leading keywords and their values are its attributes, the rest its
content.
  (dialog :open \"\" (p \"Saved.\")) => \"<dialog open=\\\"\\\"><p>Saved.</p></dialog>\"")
(def-elem dd :desc "Define a description of an item in a definition list.  Return the element
<dd> as a string: the leading keywords and their values are its attributes,
the rest its content.
  (dd \"A web server.\") => \"<dd>A web server.</dd>\"")
(def-elem del :desc "Define a text that has been deleted from a document.  Return the element
<del> as a string: the leading keywords and their values are its attributes,
the rest its content.
  (del \"old\") => \"<del>old</del>\"")
(def-elem details :desc "Define additional details that the user can view or hide.  Return the
element <details> as a string: the leading keywords and their values are its
attributes, the rest its content.
  (details (summary \"More\") (p \"Details.\")) => \"<details><summary>More</summary><p>Details.</p></details>\"")
(def-elem dfn :desc "Define a definition term.  Return the element <dfn> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (dfn \"text\") => \"<dfn>text</dfn>\"")
(def-elem div :desc "Define a section in a document.  Return the element <div> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (div :class \"note\" \"Text\") => \"<div class=\\\"note\\\">Text</div>\"")
(def-elem dl :desc "Define a definition list.  Return the element <dl> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (dl (dt \"mivo\") (dd \"A web server.\")) => \"<dl><dt>mivo</dt><dd>A web server.</dd></dl>\"")
(def-elem dt :desc "Define a term (an item) in a definition list.  Return the element <dt> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (dt \"mivo\") => \"<dt>mivo</dt>\"")
(def-elem em :desc "Define emphasized text.  Return the element <em> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (em \"text\") => \"<em>text</em>\"")
(def-elem embed :void t :desc "Define a container for an external application or interactive content (a
plug-in).  Return the void element <embed/> as a string: it takes attributes
only.
  (embed :src \"movie.swf\") => \"<embed src=\\\"movie.swf\\\"/>\"")
(def-elem fieldset :desc "Group related elements in a form.  Return the element <fieldset> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (fieldset (legend \"Name\") (input :name \"name\")) => \"<fieldset><legend>Name</legend><input name=\\\"name\\\"/></fieldset>\"")
(def-elem figcaption :desc "Define a caption for a <figure> element.  Return the element <figcaption> as
a string: the leading keywords and their values are its attributes, the rest
its content.
  (figcaption \"A caption.\") => \"<figcaption>A caption.</figcaption>\"")
(def-elem figure :desc "Specify self-contained content.  Return the element <figure> as a string:
the leading keywords and their values are its attributes, the rest its
content.
  (figure (img :src \"a.png\" :alt \"\") (figcaption \"A caption.\")) => \"<figure><img src=\\\"a.png\\\" alt=\\\"\\\"/><figcaption>A caption.</figcaption></figure>\"")
(def-elem footer :desc "Define a footer for a document or section.  Return the element <footer> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (footer \"text\") => \"<footer>text</footer>\"")
(def-elem form :desc "Define an HTML form for user input.  Return the element <form> as a string:
the leading keywords and their values are its attributes, the rest its
content.
  (form :action \"search\" :method \"get\" (input :name \"q\")) => \"<form action=\\\"search\\\" method=\\\"get\\\"><input name=\\\"q\\\"/></form>\"")
(def-elem h1 :desc "Define HTML level 1 headings.  Return the element <h1> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (h1 \"text\") => \"<h1>text</h1>\"")
(def-elem h2 :desc "Define HTML level 2 headings.  Return the element <h2> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (h2 \"text\") => \"<h2>text</h2>\"")
(def-elem h3 :desc "Define HTML level 3 headings.  Return the element <h3> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (h3 \"text\") => \"<h3>text</h3>\"")
(def-elem h4 :desc "Define HTML level 4 headings.  Return the element <h4> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (h4 \"text\") => \"<h4>text</h4>\"")
(def-elem h5 :desc "Define HTML level 5 headings.  Return the element <h5> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (h5 \"text\") => \"<h5>text</h5>\"")
(def-elem h6 :desc "Define HTML level 6 headings.  Return the element <h6> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (h6 \"text\") => \"<h6>text</h6>\"")
(def-elem head :desc "Define information about the document.  Return the element <head> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (head (title \"Home\")) => \"<head><title>Home</title></head>\"")
(def-elem header :desc "Define a header for a document or section.  Return the element <header> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (header \"text\") => \"<header>text</header>\"")
(def-elem hgroup :desc "Group heading (<h1> to <h6>) elements.  Return the element <hgroup> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (hgroup (h1 \"Title\") (p \"Subtitle\")) => \"<hgroup><h1>Title</h1><p>Subtitle</p></hgroup>\"")
(def-elem hr :void t :desc "Define a thematic change in the content.  Return the void element <hr/> as a
string: it takes attributes only.
  (hr) => \"<hr/>\"")
(def-elem html :desc "Define the root of an HTML document.  Return the document type line
<!DOCTYPE html>, a line feed and the element <html> as a string.
  (subseq (html (body \"y\")) 16) => \"<html><body>y</body></html>\"")
(def-elem i :desc "Define a part of text in an alternate voice or mood.  Return the element <i>
as a string: the leading keywords and their values are its attributes, the
rest its content.
  (i \"text\") => \"<i>text</i>\"")
(def-elem iframe :desc "Define an inline frame.  Return the element <iframe> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (iframe :src \"map.html\" :title \"Map\") => \"<iframe src=\\\"map.html\\\" title=\\\"Map\\\"></iframe>\"")
(def-elem img :void t :desc "Define an image.  Return the void element <img/> as a string: it takes
attributes only.
  (img :src \"logo.svg\" :alt \"Logo\") => \"<img src=\\\"logo.svg\\\" alt=\\\"Logo\\\"/>\"")
(def-elem input :void t :desc "Define an input control.  Return the void element <input/> as a string: it
takes attributes only.
  (input :type \"text\" :name \"q\") => \"<input type=\\\"text\\\" name=\\\"q\\\"/>\"")
(def-elem ins :desc "Define a text that has been inserted into a document.  Return the element
<ins> as a string: the leading keywords and their values are its attributes,
the rest its content.
  (ins \"text\") => \"<ins>text</ins>\"")
(def-elem kbd :desc "Define keyboard input.  Return the element <kbd> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (kbd \"Ctrl-C\") => \"<kbd>Ctrl-C</kbd>\"")
(def-elem keygen :void t :desc "Define a key-pair generator field (for forms).  Return the void element
<keygen/> as a string: it takes attributes only.
  (keygen :name \"key\") => \"<keygen name=\\\"key\\\"/>\"")
(def-elem label :desc "Define a label for an input element.  Return the element <label> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (label :for \"q\" \"Search\") => \"<label for=\\\"q\\\">Search</label>\"")
(def-elem legend :desc "Define a caption for a <fieldset>, <figure>, or <details> element.  Return
the element <legend> as a string: the leading keywords and their values are
its attributes, the rest its content.
  (legend \"Name\") => \"<legend>Name</legend>\"")
(def-elem li :desc "Define a list item.  Return the element <li> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (li \"One\") => \"<li>One</li>\"")
(def-elem link :void t :desc "Define the relationship between a document and an external resource (most
used to link to style sheets).  Return the void element <link/> as a string:
it takes attributes only.
  (link :rel \"stylesheet\" :href \"style.css\") => \"<link rel=\\\"stylesheet\\\" href=\\\"style.css\\\"/>\"")
(def-elem main :desc "Define the main content of a document.  Return the element <main> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (main (h1 \"Notes\")) => \"<main><h1>Notes</h1></main>\"")
(def-elem map :fun imgmap :desc "Define a client-side image-map. Actually named map in HTML.  Return the
element <map> as a string: the leading keywords and their values are its
attributes, the rest its content.
  (imgmap :name \"shapes\" (area :href \"a.html\" :alt \"A\"))
  => \"<map name=\\\"shapes\\\"><area href=\\\"a.html\\\" alt=\\\"A\\\"/></map>\"")
(def-elem mark :desc "Define marked/highlighted text.  Return the element <mark> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (mark \"text\") => \"<mark>text</mark>\"")
(def-elem menu :desc "Define a list/menu of commands.  Return the element <menu> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (menu (li \"Copy\")) => \"<menu><li>Copy</li></menu>\"")
(def-elem meta :void t :desc "Define metadata about an HTML document.  Return the void element <meta/> as
a string: it takes attributes only.
  (meta :charset \"utf-8\") => \"<meta charset=\\\"utf-8\\\"/>\"")
(def-elem meter :desc "Define a scalar measurement within a known range (a gauge).  Return the
element <meter> as a string: the leading keywords and their values are its
attributes, the rest its content.
  (meter :value \"0.6\" \"60%\") => \"<meter value=\\\"0.6\\\">60%</meter>\"")
(def-elem nav :desc "Define navigation links.  Return the element <nav> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (nav \"text\") => \"<nav>text</nav>\"")
(def-elem noscript :desc "Define an alternate content for users that do not support client-side
scripts.  Return the element <noscript> as a string: the leading keywords
and their values are its attributes, the rest its content.
  (noscript \"text\") => \"<noscript>text</noscript>\"")
(def-elem object :desc "Define an embedded object.  Return the element <object> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (object :data \"movie.swf\" :type \"application/x-shockwave-flash\") => \"<object data=\\\"movie.swf\\\" type=\\\"application/x-shockwave-flash\\\"></object>\"")
(def-elem ol :desc "Define an ordered list.  Return the element <ol> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (ol (li \"One\") (li \"Two\")) => \"<ol><li>One</li><li>Two</li></ol>\"")
(def-elem optgroup :desc "Define a group of related options in a drop-down list.  Return the element
<optgroup> as a string: the leading keywords and their values are its
attributes, the rest its content.
  (optgroup :label \"Colours\" (option \"Red\")) => \"<optgroup label=\\\"Colours\\\"><option>Red</option></optgroup>\"")
(def-elem option :desc "Define an option in a drop-down list.  Return the element <option> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (option :value \"red\" \"Red\") => \"<option value=\\\"red\\\">Red</option>\"")
(def-elem output :desc "Define the result of a calculation.  Return the element <output> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (output :for \"a b\" \"3\") => \"<output for=\\\"a b\\\">3</output>\"")
(def-elem p :desc "Define a paragraph.  Return the element <p> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (p \"text\") => \"<p>text</p>\"")
(def-elem param :void t :desc "Define a parameter for an object.  Return the void element <param/> as a
string: it takes attributes only.
  (param :name \"autoplay\" :value \"true\") => \"<param name=\\\"autoplay\\\" value=\\\"true\\\"/>\"")
(def-elem picture :desc "Define a container for several sources of one image.  Return the element
<picture> as a string: the leading keywords and their values are its
attributes, the rest its content.
  (picture (source :srcset \"a.webp\") (img :src \"a.png\" :alt \"\"))
  => \"<picture><source srcset=\\\"a.webp\\\"/><img src=\\\"a.png\\\" alt=\\\"\\\"/></picture>\"")
(def-elem pre :desc "Define preformatted text.  Return the element <pre> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (pre \"  indented\") => \"<pre>  indented</pre>\"")
(def-elem progress :desc "Represent the progress of a task.  Return the element <progress> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (progress :value 70 :max 100 \"70%\") => \"<progress value=\\\"70\\\" max=\\\"100\\\">70%</progress>\"")
(def-elem q :desc "Define a short quotation.  Return the element <q> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (q \"Quoted\") => \"<q>Quoted</q>\"")
(def-elem rp :desc "Define what to show in browsers that do not support ruby annotations.
Return the element <rp> as a string: the leading keywords and their values
are its attributes, the rest its content.
  (rp \"(\") => \"<rp>(</rp>\"")
(def-elem rt :desc "Define an explanation/pronunciation of characters (for East Asian
typography).  Return the element <rt> as a string: the leading keywords and
their values are its attributes, the rest its content.
  (rt \"kan\") => \"<rt>kan</rt>\"")
(def-elem ruby :desc "Define a ruby annotation (for East Asian typography).  Return the element
<ruby> as a string: the leading keywords and their values are its
attributes, the rest its content.
  (ruby \"漢\" (rp \"(\") (rt \"kan\") (rp \")\")) => \"<ruby>漢<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>\"")
(def-elem s :desc "Define text that is no longer correct.  Return the element <s> as a string:
the leading keywords and their values are its attributes, the rest its
content.
  (s \"text\") => \"<s>text</s>\"")
(def-elem samp :desc "Define sample output from a computer program.  Return the element <samp> as
a string: the leading keywords and their values are its attributes, the rest
its content.
  (samp \"Done.\") => \"<samp>Done.</samp>\"")
(def-elem script :desc "Define a client-side script.  Return the element <script> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (script :src \"app.js\") => \"<script src=\\\"app.js\\\"></script>\"")
(def-elem search :fun search-region :desc "Define a part of a document that searches or filters. Actually named search
in HTML (SEARCH is a standard Common Lisp function).  Return the element
<search> as a string: the leading keywords and their values are its
attributes, the rest its content.
  (search-region (form :action \"find.html\" (input :name \"q\")))
  => \"<search><form action=\\\"find.html\\\"><input name=\\\"q\\\"/></form></search>\"")
(def-elem section :desc "Define a section in a document.  Return the element <section> as a string:
the leading keywords and their values are its attributes, the rest its
content.
  (section \"text\") => \"<section>text</section>\"")
(def-elem select :desc "Define a drop-down list.  Return the element <select> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (select :name \"colour\" (option \"Red\")) => \"<select name=\\\"colour\\\"><option>Red</option></select>\"")
(def-elem slot :desc "Define a placeholder inside a web component's shadow tree.  Return the
element <slot> as a string: the leading keywords and their values are its
attributes, the rest its content.
  (slot :name \"title\" \"Untitled\") => \"<slot name=\\\"title\\\">Untitled</slot>\"")
(def-elem small :desc "Define smaller text.  Return the element <small> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (small \"text\") => \"<small>text</small>\"")
(def-elem source :void t :desc "Define multiple media resources for media elements (<video> and <audio>).
Return the void element <source/> as a string: it takes attributes only.
  (source :src \"clip.webm\" :type \"video/webm\") => \"<source src=\\\"clip.webm\\\" type=\\\"video/webm\\\"/>\"")
(def-elem span :desc "Define a span of text within a line.  Return the element <span> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (span \"text\") => \"<span>text</span>\"")
(def-elem strong :desc "Define important text.  Return the element <strong> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (strong \"text\") => \"<strong>text</strong>\"")
(def-elem style :desc "Define style information for a document.  Return the element <style> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (style \"p { margin: 0 }\") => \"<style>p { margin: 0 }</style>\"")
(def-elem sub :desc "Define subscripted text.  Return the element <sub> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (sub \"text\") => \"<sub>text</sub>\"")
(def-elem summary :desc "Define a visible heading for a <details> element.  Return the element
<summary> as a string: the leading keywords and their values are its
attributes, the rest its content.
  (summary \"text\") => \"<summary>text</summary>\"")
(def-elem sup :desc "Define superscripted text.  Return the element <sup> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (sup \"text\") => \"<sup>text</sup>\"")
(def-elem table :desc "Define a table.  Return the element <table> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (table (tr (td \"1\") (td \"2\"))) => \"<table><tr><td>1</td><td>2</td></tr></table>\"")
(def-elem tbody :desc "Group the body content in a table.  Return the element <tbody> as a string:
the leading keywords and their values are its attributes, the rest its
content.
  (tbody (tr (td \"1\"))) => \"<tbody><tr><td>1</td></tr></tbody>\"")
(def-elem td :desc "Define a cell in a table.  Return the element <td> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (td :colspan 2 \"Total\") => \"<td colspan=\\\"2\\\">Total</td>\"")
(def-elem template :desc "Define content that is not rendered, for scripts to copy.  Return the
element <template> as a string: the leading keywords and their values are
its attributes, the rest its content.
  (template :id \"row\" (li)) => \"<template id=\\\"row\\\"><li></li></template>\"")
(def-elem textarea :desc "Define a multiline input control (text area).  Return the element <textarea>
as a string: the leading keywords and their values are its attributes, the
rest its content.
  (textarea :name \"text\" :rows 4 \"Hello\") => \"<textarea name=\\\"text\\\" rows=\\\"4\\\">Hello</textarea>\"")
(def-elem tfoot :desc "Group the footer content in a table.  Return the element <tfoot> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (tfoot (tr (td \"Total\"))) => \"<tfoot><tr><td>Total</td></tr></tfoot>\"")
(def-elem th :desc "Define a header cell in a table.  Return the element <th> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (th :scope \"col\" \"Name\") => \"<th scope=\\\"col\\\">Name</th>\"")
(def-elem thead :desc "Group the header content in a table.  Return the element <thead> as a
string: the leading keywords and their values are its attributes, the rest
its content.
  (thead (tr (th \"Name\"))) => \"<thead><tr><th>Name</th></tr></thead>\"")
(def-elem time :fun datetime :desc "Define a date/time. Actually named time in HTML.  Return the element <time>
as a string: the leading keywords and their values are its attributes, the
rest its content.
  (datetime :datetime \"2026-12-22\" \"22 December\") => \"<time datetime=\\\"2026-12-22\\\">22 December</time>\"")
(def-elem title :desc "Define a title for the document.  Return the element <title> as a string:
the leading keywords and their values are its attributes, the rest its
content.
  (title \"Home\") => \"<title>Home</title>\"")
(def-elem tr :desc "Define a row in a table.  Return the element <tr> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (tr (td \"1\") (td \"2\")) => \"<tr><td>1</td><td>2</td></tr>\"")
(def-elem track :void t :desc "Define text tracks for media elements (<video> and <audio>).  Return the
void element <track/> as a string: it takes attributes only.
  (track :kind \"captions\" :src \"clip.vtt\" :srclang \"en\") => \"<track kind=\\\"captions\\\" src=\\\"clip.vtt\\\" srclang=\\\"en\\\"/>\"")
(def-elem u :desc "Define underlined text.  Return the element <u> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (u \"text\") => \"<u>text</u>\"")
(def-elem ul :desc "Define an unordered list.  Return the element <ul> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (ul (li \"One\") (li \"Two\")) => \"<ul><li>One</li><li>Two</li></ul>\"")
(def-elem var :desc "Define a variable.  Return the element <var> as a string: the leading
keywords and their values are its attributes, the rest its content.
  (var \"x\") => \"<var>x</var>\"")
(def-elem video :desc "Define a video or movie.  Return the element <video> as a string: the
leading keywords and their values are its attributes, the rest its content.
  (video :src \"clip.webm\" :controls \"\") => \"<video src=\\\"clip.webm\\\" controls=\\\"\\\"></video>\"")
(def-elem wbr :void t :desc "Define a possible line-break.  Return the void element <wbr/> as a string:
it takes attributes only.
  (wbr) => \"<wbr/>\"")
