;;;; Building the whole tree once (mivo --build), in this process or in
;;;; worker processes.

(in-package "MIVO")

(defun relative-name (path)
  "The name of PATH as text to print on the console: relative to the document
root when it is inside it, else absolute, with control characters and bytes
that are not UTF-8 escaped as %PRINTABLE-FILE-NAME does."
  (let ((name (%printable-file-name (root-relative-file-name path))))
    (if (string= name "") "./" name)))

(defun page-failure-text (condition)
  "Where the failure CONDITION of a page happened and what it is, as --build
prints it: FILE:LINE:COLUMN: MESSAGE and the includes that led there, or
FILE: MESSAGE when the place is not known, where FILE is the page or include
being evaluated.  Called while CONDITION is being signalled."
  (let ((block (failure-location-block condition #'relative-name))
        (prefix "mivo: "))
    (cond ((null block)
           (format nil "~a: ~a" (relative-name *lisp-file*) (condition-message condition)))
          ((and (> (length block) (length prefix)) (string= prefix block :end2 (length prefix)))
           (subseq block (length prefix)))
          (t block))))

(defun build-one-page (source page)
  "Build PAGE from SOURCE, containing whatever a request's build would fail
on.  Return NIL, or the text of the failure (PAGE-FAILURE-TEXT)."
  (let ((*lisp-file* source)
        (failure nil))
    (flet ((abandon (condition)
             (setf failure (page-failure-text condition))
             (throw 'abandoned-page nil)))
      (catch 'abandoned-page
        ;; The conditions a request's build fails on (HANDLE-ALL), the time
        ;; limit's, and whatever would reach the debugger.
        (handler-bind (((or error simple-condition serious-condition) #'abandon))
          (let* ((hook (lambda (condition hook) (declare (ignore hook)) (abandon condition)))
                 (ext:*invoke-debugger-hook* hook)
                 (*debugger-hook* hook))
            (when *write-dates* (clrhash *write-dates*))
            (build-page-file source page)))))
    (when *write-dates* (clrhash *write-dates*))
    failure))

(defun print-rebuilt-name (name)
  ;; In one write, as the console's stream writes at once (and not through
  ;; FORMAT, which interprets its control string on every call).
  (write-string (%cat (list name #.(string #\Newline))))
  (finish-output))

(defun print-build-failure (name text)
  ;; NAME failed: TEXT follows, each line indented.
  (finish-output)
  (format *error-output* "failed: ~a~%" name)
  (with-input-from-string (in text)
    (loop for line = (read-line in nil)
          while line
          do (format *error-output* "  ~a~%" line)))
  (finish-output *error-output*))

(defun print-build-summary (rebuilt failed up-to-date)
  (format t "~d rebuilt, ~d failed, ~d up to date~%" rebuilt failed up-to-date)
  (finish-output))

(defun directory-failure-text (directory condition)
  (format nil "~a: ~a" (relative-name directory) (condition-message condition)))

(defstruct (build-tally (:conc-name tally-))
  "What a build of the whole tree has done so far."
  (rebuilt 0) (failed 0) (up-to-date 0))

(defvar *tally* nil
  "The BUILD-TALLY of the build of the whole tree under way.")

(defun note-rebuilt (source page)
  ;; The page rebuilt, then each output its source wrote.
  (incf (tally-rebuilt *tally*))
  (print-rebuilt-name (built-page-names source page)))

(defun note-failed (name text)
  (incf (tally-failed *tally*))
  (print-build-failure name text))

(defun whole-tree-visitor (build note-failure)
  ;; The build visitor of a walk of the whole tree (WALK-WHOLE-TREE).
  (lambda (step)
    (ecase (first step)
      (:page
       (destructuring-bind (source page stale) (rest step)
         (if (or stale *force-rebuild*)
             (funcall build source page)
             (incf (tally-up-to-date *tally*)))))
      (:directory-failure
       (destructuring-bind (directory condition) (rest step)
         (funcall note-failure (relative-name directory)
                  (directory-failure-text directory condition)))))))

(defun dependency-file-failure-text (condition)
  (directory-failure-text (symbol-value '*lisp-dep-file*) condition))

(defun walk-whole-tree (build note-failure)
  "Walk the document root as a request for the root URL does, without
building: call BUILD with each page source and page to build (every one with
--force), count the pages that are up to date, and call NOTE-FAILURE with the
name and text of each failure of a directory or of saving the dependency
file."
  (let ((*build-visitor* (whole-tree-visitor build note-failure)))
    (handler-case (rebuild-directory (symbol-value '*document-root*))
      (error (condition)
        ;; The dependency file could not be saved.
        (funcall note-failure (relative-name (symbol-value '*lisp-dep-file*))
                 (dependency-file-failure-text condition))))))

(defun finish-build ()
  ;; Print the summary; true when nothing failed.
  (let ((tally *tally*))
    (print-build-summary (tally-rebuilt tally) (tally-failed tally) (tally-up-to-date tally))
    (zerop (tally-failed tally))))

(defun build-tree ()
  "Bring the whole document root up to date with the rule, exclusion files
and dependency file of a request for the root URL, going on past pages that
fail.  Print each rebuilt page, each failure and a summary line.  Return
true when nothing failed."
  (setf *tally* (make-build-tally))
  (walk-whole-tree (lambda (source page)
                     (let ((failure (build-one-page source page)))
                       (if failure
                           (note-failed (relative-name page) failure)
                           (note-rebuilt source page))))
                   #'note-failed)
  (finish-build))

;;; Building the whole tree in worker processes (mivo --build --jobs N).  The
;;; parent walks the tree a few pages at a time (PLAN-MORE) and keeps each
;;; step of the walk in order: a page to build, or a failure.  Between those
;;; steps it hands out the pages planned so far to the workers, forked as
;;; they are needed, by number and file names; it takes back each page's
;;; outcome and dependency entry as texts, which it never reads, prints the
;;; steps in the walk's order as they are ready, and alone writes the
;;; dependency file.

(defstruct planned-step
  "A step of a planned build: a page to build (SOURCE and PAGE, and NAME once
built), or a failure of a directory (NAME); STATE is :PENDING, :REBUILT or
:FAILED, with TEXT; ENTRY, the text of the page's dependency entry that its
worker sent."
  source page name text entry (state :pending))

(defvar *build-plan* nil
  "During a build in workers, its steps in the walk's order.")

(defvar *planned-pages* nil
  "During a build in workers, the steps that build a page, by their number.")

(defvar *printed-steps* 0
  "How many steps of the plan have been printed.")

(defvar *planning-walk* nil
  "During a build in workers, the walk of the tree that plans it, until it
is over.")

(defvar *unlocked-directory* nil
  "The standard DIRECTORY, once DIRECTORY has been made to hold the tree's
lock while it lists.")

(defun lock-listings-against-writes ()
  "Before workers are forked: make the lock between the tree's listings and
whole-file writes, and have DIRECTORY hold it while it lists.  A page
that lists a directory then never meets another worker's temporary file:
DIRECTORY would list it, or fail on its name when the rename takes it away
between reading the directory and looking at the entry."
  (let ((failure (%share-tree-lock)))
    (when failure
      (error "The lock of the tree cannot be made: ~a" (%file-name-text failure))))
  (unless *unlocked-directory*
    (let ((list-directory (fdefinition 'directory))
          (si::*ignore-package-locks* t))
      (setf *unlocked-directory* list-directory)
      (si:fset 'directory
               (lambda (pathspec &rest options)
                 (unwind-protect
                      (let ((failure (%take-tree-lock-for-listing)))
                        (when failure
                          (error 'file-failure
                                 :pathname pathspec
                                 :message (format nil "Cannot take the lock of the tree to list ~a: ~a"
                                                  pathspec (%file-name-text failure))))
                        (apply list-directory pathspec options))
                   (%release-tree-lock)))))))

(defun note-failed-step (name text)
  (vector-push-extend (make-planned-step :name name :text text :state :failed) *build-plan*))

(defun start-planned-build ()
  "Before a build in worker processes: the lock between listings and writes
made (LOCK-LISTINGS-AGAINST-WRITES), an empty plan, and the walk of the tree
that plans it (PLAN-MORE) ready to start."
  (lock-listings-against-writes)
  (setf *tally* (make-build-tally)
        *build-plan* (make-array 64 :adjustable t :fill-pointer 0)
        *planned-pages* (make-array 64 :adjustable t :fill-pointer 0)
        *printed-steps* 0
        *write-dates* (make-hash-table :test 'equal)
        *build-visitor*
        (whole-tree-visitor (lambda (source page)
                              (let ((step (make-planned-step :source source :page page)))
                                (vector-push-extend step *build-plan*)
                                (vector-push-extend step *planned-pages*)))
                            #'note-failed-step)
        *planning-walk*
        (start-tree-walk (symbol-value '*document-root*)
                         (lambda (entry link)
                           (declare (ignore link))
                           (offer-to-build-visitor entry))))
  nil)

(defun planned-page-names (first)
  ;; The file names of the planned pages from number FIRST on, as PLAN-MORE
  ;; gives them.
  (let ((end (string (code-char 0))))
    (%cat (loop for number from first below (length *planned-pages*)
                for step = (aref *planned-pages* number)
                collect (pathname-file-name (planned-step-source step))
                collect end
                collect (pathname-file-name (planned-step-page step))
                collect end))))

(defun end-planning ()
  (setf *planning-walk* nil
        *build-visitor* nil
        *write-dates* nil)
  (print-ready-steps))

(defun plan-more (pages)
  "Walk on in the plan of a build in workers until PAGES more pages are
planned or the walk is over.  Return the page source's and the page's file
name (byte form) of each page planned now, each followed by a NUL
character; an empty text when the walk was over."
  (let ((first (length *planned-pages*)))
    (when *planning-walk*
      (handler-case
          (loop while (< (length *planned-pages*) (+ first pages))
                unless (walk-step *planning-walk*)
                  do (end-planning)
                     (return))
        (error (condition)
          ;; As the walk of a build in this process ends.
          (note-failed-step (relative-name (symbol-value '*lisp-dep-file*))
                            (dependency-file-failure-text condition))
          (end-planning))))
    (planned-page-names first)))

(defun build-planned-page (source-name page-name)
  "In a worker: build a planned page, from the page source named SOURCE-NAME
into PAGE-NAME (file names in byte form).  Return its outcome for the
parent as three texts: the page's name as the output shows it, the
failure text, and the page's entry in the dependency map as ENTRY-TEXT
prints it; an empty text for no failure or no entry."
  ;; Forked while the parent plans: its walk is none of this worker's.
  (let* ((*build-visitor* nil)
         (*write-dates* nil)
         (*planning-walk* nil)
         (source (file-name-pathname source-name))
         (page (file-name-pathname page-name))
         (failure (build-one-page source page)))
    ;; What the page wrote to the console goes out before its outcome.
    (finish-output *error-output*)
    (finish-output *standard-output*)
    (multiple-value-bind (entry present) (gethash source *lisp-dependencies*)
      (values (if failure (relative-name page) (built-page-names source page))
              (or failure "")
              (if present (entry-text source entry) "")))))

(defun record-planned-page (number name failure entry)
  "In the parent: take the outcome of the planned page NUMBER, as a worker
sent it: the page's NAME, the FAILURE text or NIL, and the text of its
dependency entry or NIL; NAME and ENTRY are NIL when its worker died, and
FAILURE says how.  PRINT-READY-STEPS prints it when its turn comes."
  (let ((step (aref *planned-pages* number)))
    (setf (planned-step-state step) (if failure :failed :rebuilt)
          (planned-step-name step) name
          (planned-step-text step) failure
          (planned-step-entry step) entry))
  nil)

(defun print-ready-steps ()
  "Print the steps of the plan from the first one not printed, up to one
still pending; the names of rebuilt pages go out together."
  (let ((rebuilt (make-string-output-stream)))
    ;; The console's stream writes at once: the names between failures go
    ;; out in one write.
    (flet ((print-rebuilt ()
             (write-string (get-output-stream-string rebuilt))))
      (loop
        (when (>= *printed-steps* (length *build-plan*)) (return))
        (let* ((step (aref *build-plan* *printed-steps*))
               (name (or (planned-step-name step) (relative-name (planned-step-page step)))))
          (case (planned-step-state step)
            (:pending (return))
            (:rebuilt (incf (tally-rebuilt *tally*))
                      (write-line name rebuilt))
            (t (print-rebuilt)
               (note-failed name (planned-step-text step)))))
        (incf *printed-steps*))
      (print-rebuilt)))
  (finish-output))

(defun save-planned-dependencies ()
  ;; After a build in workers: the dependency file with the entries of the
  ;; pages built replaced by those their workers sent, written unless it
  ;; holds them already.  The map itself is left as it was: the process ends.
  (let ((replaced (and (plusp (hash-table-count *lisp-dependencies*)) (make-hash-table :test 'equal)))
        (entries '())
        (changed (null *saved-dependencies*))
        (name (pathname-file-name (symbol-value '*lisp-dep-file*))))
    (loop for step across *planned-pages*
          for entry = (planned-step-entry step)
          when entry
            do (let ((source (planned-step-source step)))
                 (when replaced (setf (gethash source replaced) t))
                 (push entry entries)
                 (unless changed
                   (multiple-value-bind (old found) (gethash source *lisp-dependencies*)
                     (unless (and found (string= entry (entry-text source old)))
                       (setf changed t))))))
    (when (or changed (not (%file-status name)))
      (write-whole name (hash-text *lisp-dependencies*
                                   :keep-p (and replaced (lambda (key) (not (gethash key replaced))))
                                   :printed-entries (nreverse entries))))))

(defun finish-planned-build ()
  "In the parent, when every planned page has its outcome: save the
dependency file, print the summary, and return true when nothing failed."
  (print-ready-steps)
  (handler-case (save-planned-dependencies)
    (error (condition)
      (let ((file (symbol-value '*lisp-dep-file*)))
        (note-failed (relative-name file) (directory-failure-text file condition)))))
  (finish-build))
