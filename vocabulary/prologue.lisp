;;;; The last step of start-up, the package page sources are read in, and the
;;;; console top level once serving has ended.

(in-package "MIVO")

(defun enter-user-package ()
  "Make CL-USER use exactly CL and MIVO and make it the current package, then
apply the command line."
  (let ((user (find-package "CL-USER")))
    (dolist (used (package-use-list user))
      (unuse-package used user))
    (use-package (list "CL" "MIVO") user)
    (setf *package* user))
  (process-cmdline))

(defun fallback-top-level ()
  "Run the embedded environment's own read-eval-print loop on the console,
in CL-USER, with its own debugger."
  (let ((*package* (find-package "CL-USER"))
        (ext:*invoke-debugger-hook* nil)
        (*debugger-hook* nil))
    (si:top-level t)))
