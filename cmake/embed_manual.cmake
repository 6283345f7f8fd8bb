# Turns the manual page into a C++ source that defines builtin_manual_page(),
# so that each command's help is read from the same text as the page.
# Usage: cmake -DINPUT=page.1 -DOUTPUT=out.cpp -P embed_manual.cmake
file(READ "${INPUT}" page HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${page}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace tallyhaven {\n"
  "namespace { const char kPage[] = {\n${bytes}\n}; }\n"
  "std::string_view builtin_manual_page() { return {kPage, sizeof kPage}; }\n"
  "}  // namespace tallyhaven\n")
