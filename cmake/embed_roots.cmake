# Turns a PEM bundle into a C++ source that defines builtin_roots_pem().
# Usage: cmake -DINPUT=bundle.pem -DOUTPUT=out.cpp -P embed_roots.cmake
file(READ "${INPUT}" pem HEX)
string(LENGTH "${pem}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "root certificate bundle ${INPUT} is empty")
endif()
# Emit the bytes as a char array; a raw string literal would be limited by
# the compiler's string length and would have to avoid a delimiter clash.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${pem}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace tallyhaven {\n"
  "namespace { const char kRoots[] = {\n${bytes}\n}; }\n"
  "std::string_view builtin_roots_pem() { return {kRoots, sizeof kRoots}; }\n"
  "}  // namespace tallyhaven\n")
