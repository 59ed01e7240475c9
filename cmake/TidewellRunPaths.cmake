# Run paths of the programs and libraries, in the build tree and once installed.
#
# A library copied into a host's folder with the libraries it needs finds them there first
# ($ORIGIN); a program finds ours in the lib folder beside its bin folder; in the build tree
# the build's lib folder serves copies made anywhere (the engine in an application folder).
#
# CMake pads the build run path of every file it rewrites at install time with a trailing
# ':', an empty entry that makes the loader search the current folder. So no file is left to
# CMake to rewrite: each is built with its build run path as its "install" one, and the
# installed files get theirs from tidewell_installed_run_paths(), the last install step.
file(RELATIVE_PATH tidewell_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set(TIDEWELL_INSTALLED_RPATH "$ORIGIN:$ORIGIN/${tidewell_bin_to_lib}")
# The installed run path leads, so that it always fits in the space of the built one.
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN;$ORIGIN/${tidewell_bin_to_lib};${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")

# Sets the run path of every ELF program and library installed in the bin and lib folders.
function(tidewell_installed_run_paths)
  install(CODE "
    set(prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(GLOB installed LIST_DIRECTORIES false
         \"\${prefix}/${CMAKE_INSTALL_BINDIR}/*\" \"\${prefix}/${CMAKE_INSTALL_LIBDIR}/*\")
    foreach(file IN LISTS installed)
      if(IS_SYMLINK \"\${file}\")
        continue()
      endif()
      file(READ \"\${file}\" magic LIMIT 4 HEX)
      if(magic STREQUAL \"7f454c46\")
        file(RPATH_SET FILE \"\${file}\" NEW_RPATH \"${TIDEWELL_INSTALLED_RPATH}\")
      endif()
    endforeach()")
endfunction()
