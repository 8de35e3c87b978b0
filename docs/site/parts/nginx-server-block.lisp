;;;; The nginx server block that the publishing chapter shows.  The test suite
;;;; takes it from the built page and runs nginx with it, so what the page
;;;; shows is what was tested.

(write-string "server {
    listen 80;
    server_name www.example.org;

    # The copy of the built site.
    root /srv/www/site;
    index index.html;
    charset utf-8;

    location / {
        try_files $uri $uri/ =404;
    }

    # Sources and hidden files never belong here; should one be copied by
    # mistake, it stays private.
    location ~ (\\.lisp$|/\\.) {
        return 404;
    }
}
")
