;; The shared parts are included by pages; they are not pages themselves.
("parts")
