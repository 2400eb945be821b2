# The MIME converter: transfer encodings (quoted-printable, Base64, uuencode, BinHex 4.0
# characters, simple HTML) converted piece by piece.
add_library(kv_mimeconverter STATIC ${CMAKE_CURRENT_LIST_DIR}/AMimeConverter.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/AMimeConverter.h)
