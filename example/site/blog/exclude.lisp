;; The post frame is included by the posts; it is not a page itself.
("post.lisp")
