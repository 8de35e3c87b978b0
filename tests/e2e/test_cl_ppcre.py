"""CL-PPCRE's engine starts the first time a page uses it, not with the
server: pages see the same library either way."""

import unittest

from mivo_harness import SiteTestCase

# Whether the engine has started: its regex classes exist only then.
ENGINE_STATE = '(echo (if (find-class (quote cl-ppcre::seq) nil) "started" "not started"))\n'


class EngineOnFirstUseTest(SiteTestCase):
    def test_the_server_starts_without_the_engine(self):
        self.site.write("state.lisp", ENGINE_STATE)
        self.site.start()
        self.assertOk(self.site.get("/state.html"), "not started")

    def test_first_use_starts_it_for_every_kind_of_name(self):
        self.site.write("state.lisp", ENGINE_STATE)
        # Each line names the engine a different way, the first use of all
        # inside a binding of one of its exported variables.
        self.site.write("uses.lisp", r'''
(echo (let ((ppcre:*allow-quoting* t)) (if (ppcre:scan "\\Qa.b\\E" "xa.b") "quoted" "no")))
(echo " " (if ppcre:*allow-quoting* "still-bound" "unbound-again"))
(echo " " (format nil "~{~a~^+~}" (ppcre:split "," "x,y,z")))
(echo " " (let ((n 0)) (ppcre:do-matches (start end "a" "banana") (incf n)) n))
(echo " " (ppcre:register-groups-bind (word) ("(\\w+)@" "mail: me@host") word))
(echo " " (mivo::regex-replace-all "o" "foo" "0"))
(echo " " (handler-case (progn (ppcre:scan "(" "x") "parsed")
            (ppcre:ppcre-syntax-error () "syntax-error")))
(ppcre:define-parse-tree-synonym digits (:greedy-repetition 1 nil :digit-class))
(echo " " (ppcre:scan-to-strings '(:register digits) "ab123c"))
(echo " " ppcre:*look-ahead-for-suffix*)
(echo " " (package-name *package*) " " (package-name (symbol-package 'a-new-symbol)))
''')
        self.site.start()
        self.assertOk(self.site.get("/uses.html"),
                      "quoted unbound-again x+y+z 3 me f00 syntax-error 123 T COMMON-LISP-USER COMMON-LISP-USER")
        self.assertOk(self.site.get("/state.html"), "started")

    def test_a_condition_type_is_known_before_the_engine_starts(self):
        # A handler for the library's errors meets an error of another kind.
        self.site.write("handler.lisp", '''
(echo (handler-case (error "plain")
        (ppcre:ppcre-error () "ppcre")
        (error () "other")))
''')
        self.site.write("state.lisp", ENGINE_STATE)
        self.site.start()
        self.assertOk(self.site.get("/handler.html"), "other")
        self.assertOk(self.site.get("/state.html"), "not started")


if __name__ == "__main__":
    unittest.main()
