# The image library's picture reading: any input, pushed into a picture object in chunks
# whose sizes come from the input. The corpus is the BMP suite.
if(TARGET mlwv32_internal)
  tidewell_add_fuzzer(imagelib_fuzz_image
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelib_fuzz.cpp
    LIBS mlwv32_internal
    CORPUS ${TIDEWELL_CORPUS_DIR}/bmp)
endif()
