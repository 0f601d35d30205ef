# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=kName -P EmbedFile.cmake
# Writes a source file defining `extern const std::string_view tambo::NAME` with INPUT's bytes.
file(READ ${INPUT} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUTPUT}
     "// Made from ${INPUT} at build time.\n#include <string_view>\n\nnamespace tambo {\nnamespace {\n"
     "const unsigned char kBytes[] = {${bytes} 0};\n}  // namespace\n"
     "extern const std::string_view ${NAME};\n"
     "const std::string_view ${NAME}(reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1);\n"
     "}  // namespace tambo\n")
