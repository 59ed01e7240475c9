# Fuzz target of the CCITT fax decoder on its own: raw code streams after a four-byte header
# that picks the coding, fill order, width and rows per strip (fuzz/seeds/ccitt).
if(TARGET mlwv32_internal)
  tidewell_add_fuzzer(imagelib_ccitt_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelib_ccitt_fuzz.cpp
                      LIBS mlwv32_internal CORPUS ${CMAKE_CURRENT_LIST_DIR}/seeds/ccitt)
endif()
