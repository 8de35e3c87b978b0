;;;; Images: resized copies of a photo with the <img> that shows them.
;;;; %IMAGE-SIZE and %WRITE-RESIZED-IMAGE are natives of the C++ side
;;;; (libvips).

(in-package "MIVO")

(define-condition image-failure (error)
  ((message :initarg :message :reader image-failure-message))
  (:report (lambda (condition stream)
             (write-string (image-failure-message condition) stream))))

(defun fail-image (truename reason)
  (error 'image-failure
         :message (format nil "The image ~a cannot be used: ~a." (display-name truename)
                          (%file-name-text reason))))

(defun image-file-size (truename name)
  ;; The width and height that the image NAME (byte form) shows at; a
  ;; failure naming the image TRUENAME when it has none.
  (multiple-value-bind (width height) (%image-size name)
    (if width (values width height) (fail-image truename height))))

(defun resized-copy-name (name width)
  ;; The name of the copy of the image NAME (byte form) WIDTH pixels wide:
  ;; photo.jpg gives photo-800w.jpg.
  (let* ((slash (last-char-index #\/ name))
         (leaf-start (if slash (1+ slash) 0))
         (type-start (file-name-type-start (subseq name leaf-start)))
         (stem-end (if type-start (+ leaf-start type-start -1) (length name))))
    (%cat (list (subseq name 0 stem-end) (format nil "-~dw" width) (subseq name stem-end)))))

(defun resized-copy (truename width)
  ;; The copy of the image TRUENAME WIDTH pixels wide, made unless it is
  ;; newer than the image, and recorded as an output of the page; its
  ;; pathname, width and height.
  (let* ((source (pathname-file-name truename))
         (name (resized-copy-name source width))
         (pathname (known-pathname name)))
    (multiple-value-bind (copy-width copy-height)
        (if (file-more-recent-p source name)
            (multiple-value-bind (written-width height-or-failure)
                (%write-resized-image source name width (root-file-name))
              (if written-width
                  (values written-width height-or-failure)
                  (fail-image truename height-or-failure)))
            (image-file-size truename name))
      (record-output pathname)
      (values pathname copy-width copy-height))))

(defun image (file &key width alt)
  "Return an <img> that shows the image FILE (JPEG, PNG, WebP or GIF, named
as INC names its files) WIDTH pixels wide (1 to 50000), in a copy made that
wide beside it (photo.jpg gives photo-800w.jpg), and another twice as wide
for screens of twice the density when the image is that wide; an image is
never enlarged.  The <img> has the copies in src and srcset, their width and
height (in proportion, turned as the image's EXIF orientation says), ALT
(escaped) and loading=\"lazy\".  A copy is made when it is missing or older
than the image; the image is an include of the page and the copies are its
outputs.  A file that is no such image, or whose header claims more than
16384 x 16384 pixels, fails the page naming it.
  (image \"cat.jpg\" :width 400 :alt \"A cat\") => \"<img src=\\\"cat-400w.jpg\\\" srcset=\\\"cat-400w.jpg 1x, cat-800w.jpg 2x\\\" width=\\\"400\\\" height=\\\"300\\\" alt=\\\"A cat\\\" loading=\\\"lazy\\\"/>\""
  (check-type width (integer 1 50000))
  (check-type alt string)
  (let ((truename (source-truename file)))
    (when (building-page)
      (record-include truename))
    (let* ((original-width (image-file-size truename (pathname-file-name truename)))
           (directory (page-directory)))
      (multiple-value-bind (single shown-width shown-height) (resized-copy truename (min width original-width))
        (let* ((single-href (relative-href single directory))
               (double (when (>= original-width (* 2 width))
                         (relative-href (resized-copy truename (* 2 width)) directory))))
          (img :src single-href
               :srcset (if double
                           (%cat (list single-href " 1x, " double " 2x"))
                           (%cat (list single-href " 1x")))
               :width shown-width :height shown-height :alt (attr alt) :loading "lazy"))))))
