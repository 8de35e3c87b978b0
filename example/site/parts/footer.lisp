;;;; The footer, with the time the page was built.

(echo (footer (p "Built by mivo on " (get-gmt-datestring) ".")))
