# Writes OUTPUT, a C++ source that defines the bytes of INPUT as
# quorvel::background::stored_network().
file(READ ${INPUT} hex HEX)
file(SIZE ${INPUT} size)
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
file(WRITE ${OUTPUT}.tmp
  "// Generated from segmentation.onnx; do not edit.\n"
  "#include \"media/background/model.hpp\"\n\n"
  "namespace quorvel::background {\n"
  "namespace {\n"
  "alignas(16) const unsigned char network[${size}] = {\n${hex}\n};\n"
  "}  // namespace\n\n"
  "std::span<const unsigned char> stored_network() { return {network, sizeof network}; }\n\n"
  "}  // namespace quorvel::background\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
