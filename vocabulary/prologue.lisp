;;;; The last step of start-up: the package page sources are read in.

(in-package "MIVO")

(defun enter-user-package ()
  "Make CL-USER use exactly CL and MIVO and make it the current package."
  (let ((user (find-package "CL-USER")))
    (dolist (used (package-use-list user))
      (unuse-package used user))
    (use-package (list "CL" "MIVO") user)
    (setf *package* user))
  nil)
