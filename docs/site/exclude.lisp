;; The layout and the helpers are included by every page; they are no pages.
("parts")
