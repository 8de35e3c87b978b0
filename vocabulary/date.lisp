;;;; Names for the HTTP date.  GET-GMT-DATESTRING is a native of the C++ side.

(in-package "MIVO")

(defconstant +day-names+
  (if (boundp '+day-names+) (symbol-value '+day-names+)
      #(mon tue wed thu fri sat sun))
  "Short weekday names.")

(defconstant +month-names+
  (if (boundp '+month-names+) (symbol-value '+month-names+)
      #(jan feb mar apr may jun jul aug sep oct nov dec))
  "Abbreviations of the names of the months.")
