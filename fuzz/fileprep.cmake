# The file-preparation library's file-list reader, and the zip library's unpacking of any
# archive (which must write nothing outside its destination).
if(TARGET balerz_internal)
  tidewell_add_fuzzer(fileprep_fuzz_list
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/fileprep_list_fuzz.cpp
    LIBS balerz_internal
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/seeds/fileprep_list)
endif()
if(TARGET dunzip32)
  tidewell_add_fuzzer(zip_fuzz_unpack
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/zip_unpack_fuzz.cpp
    LIBS dunzip32
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/seeds/zip_unpack)
endif()
