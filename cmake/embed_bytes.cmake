# Turns a file into a C++ source that defines the function FUNCTION,
# returning the file's bytes as a std::string_view.
# Usage: cmake -DINPUT=file -DOUTPUT=out.cpp -DFUNCTION=name -P embed_bytes.cmake
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()
# Emit the bytes as a char array; a raw string literal would be limited by
# the compiler's string length and would have to avoid a delimiter clash.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace tallyhaven {\n"
  "namespace { const char kBytes[] = {\n${bytes}\n}; }\n"
  "std::string_view ${FUNCTION}() { return {kBytes, sizeof kBytes}; }\n"
  "}  // namespace tallyhaven\n")
