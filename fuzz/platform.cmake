# The platform layer's parsers of outside input: profile files, paths, and archives of the
# class library.
tidewell_add_fuzzer(kernel_profile_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/kernel_profile_fuzz.cpp LIBS twkernel
                    CORPUS ${CMAKE_CURRENT_LIST_DIR}/seeds/kernel_profile)
tidewell_add_fuzzer(kernel_paths_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/kernel_paths_fuzz.cpp LIBS twkernel
                    CORPUS ${CMAKE_CURRENT_LIST_DIR}/seeds/kernel_paths)
tidewell_add_fuzzer(afx_archive_fuzz SOURCE ${CMAKE_CURRENT_LIST_DIR}/afx_archive_fuzz.cpp LIBS twafx
                    CORPUS ${CMAKE_CURRENT_LIST_DIR}/seeds/afx_archive)
