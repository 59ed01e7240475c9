# Fuzz targets of the GIF reader and of the LZW decoder on its own. The input also chooses
# how it is cut into chunks, and each target checks that the cut changes nothing.
if(TARGET mlwv32_internal)
  tidewell_add_fuzzer(imagelib_gif_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelib_gif_fuzz.cpp
                      LIBS mlwv32_internal CORPUS ${TIDEWELL_CORPUS_DIR}/gif)
  tidewell_add_fuzzer(imagelib_lzw_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/imagelib_lzw_fuzz.cpp
                      LIBS mlwv32_internal CORPUS ${TIDEWELL_CORPUS_DIR}/gif ${TIDEWELL_CORPUS_DIR}/tiff)
endif()
