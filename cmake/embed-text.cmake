# Writes a C++ source that defines a std::string_view holding a text file.
# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=identifier -P embed-text.cmake
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} by cmake/embed-text.cmake; do not edit.\n"
  "#include <string_view>\n"
  "namespace mivo {\n"
  "extern const std::string_view ${NAME};\n"
  "const std::string_view ${NAME} = R\"mivo-data(${content})mivo-data\";\n"
  "}  // namespace mivo\n")
