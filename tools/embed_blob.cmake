# Writes a C++ source that embeds one binary file behind an accessor returning its address.
#   cmake -DOUTPUT=<file.cpp> -DINPUT=<file.bin> -DSYMBOL=<function name> -P embed_blob.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR bytes "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n  " hex "${hex}")
set(body "// Generated at build time: ${SYMBOL} returns the embedded bytes (${bytes}).\n")
string(APPEND body "alignas(16) static const unsigned char data[${bytes}] = {\n  ${hex}\n};\n")
string(APPEND body "const unsigned char* ${SYMBOL}() { return data; }\n")
string(APPEND body "unsigned long long ${SYMBOL}_size() { return ${bytes}ull; }\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
