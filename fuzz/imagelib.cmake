# The image library's picture reading: any input, pushed into a picture object in chunks
# whose sizes come from the input. The corpus is every public picture folder and the seeds
# made for the readers (fuzz/seeds/<format>).
if(TARGET mlwv32_internal)
  tidewell_add_fuzzer(imagelib_fuzz_image
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelib_fuzz.cpp
    LIBS mlwv32_internal
    CORPUS ${TIDEWELL_CORPUS_DIR}/bmp ${TIDEWELL_CORPUS_DIR}/gif ${TIDEWELL_CORPUS_DIR}/jpeg
           ${TIDEWELL_CORPUS_DIR}/pcx ${TIDEWELL_CORPUS_DIR}/tiff ${TIDEWELL_CORPUS_DIR}/eps
           ${CMAKE_CURRENT_LIST_DIR}/seeds/bmp ${CMAKE_CURRENT_LIST_DIR}/seeds/gif
           ${CMAKE_CURRENT_LIST_DIR}/seeds/jpeg ${CMAKE_CURRENT_LIST_DIR}/seeds/pcx
           ${CMAKE_CURRENT_LIST_DIR}/seeds/tiff ${CMAKE_CURRENT_LIST_DIR}/seeds/eps)
endif()
