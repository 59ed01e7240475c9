# How every library, header set and program of the project is declared.
#
# Sources are listed, never globbed, so a file added to a folder is built only once it is
# named in the folder's CMakeLists.txt (tidewell_check_listed stops the configuration at a
# source in no target). A folder named by add_subdirectory that is missing
# stops the configuration.

# tidewell_headers(<name> <dir>)
# An interface target for a public header folder, for code that needs the declarations but
# not the library (a library loaded at run time, records of a protocol). Installed with the
# package; the headers go under include/tidewell.
function(tidewell_headers name dir)
  cmake_parse_arguments(H "" "" "LINKS" ${ARGN})
  get_filename_component(dir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE
    $<BUILD_INTERFACE:${dir}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tidewell>)
  target_link_libraries(${name} INTERFACE ${H_LINKS})
  tidewell_install(${name} HEADERS ${dir})
endfunction()

# tidewell_library(<name> SOURCES <file> ... [ENTRY <file> ...] [EXPORTS <list file>]
#                  [INTERNAL] [DEFAULT_VISIBILITY] [MODULE]
#                  [LINKS <target> ...] [PUBLIC_LINKS <target> ...] [HEADERS <dir>])
#
# The shared library lib<name>.so from the sources, with src/ as its private include folder,
# HEADERS (if given) as its public one, installed with the package.
#   EXPORTS    the export list (see tidewell_exports): version script and ordinal table.
#   INTERNAL   SOURCES are compiled once into the object library <name>_internal, which the
#              shared library is linked from and which tests, fuzz targets and benchmarks link
#              to reach the internal classes; ENTRY sources (the exported entry points, the
#              application object) go into the shared library only.
#   DEFAULT_VISIBILITY  compiled with default visibility, so that the export list alone
#              decides what is seen (needed where the list exports a whole C++ class).
#   MODULE     a plug-in loaded only at run time: installed in the lib folder, not in the
#              package.
#   LINKS      what the library uses privately (public to <name>_internal, whose users
#              need it as the library does); PUBLIC_LINKS what its users get with it.
function(tidewell_library name)
  cmake_parse_arguments(L "INTERNAL;DEFAULT_VISIBILITY;MODULE" "EXPORTS;HEADERS"
                        "SOURCES;ENTRY;LINKS;PUBLIC_LINKS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tidewell_library(${name}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT L_SOURCES AND NOT L_ENTRY)
    message(FATAL_ERROR "tidewell_library(${name}): no SOURCES")
  endif()
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/src)
  set(public_includes "")
  if(L_HEADERS)
    get_filename_component(L_HEADERS ${L_HEADERS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(public_includes ${L_HEADERS})
  endif()
  set(kind SHARED)
  if(L_MODULE)
    set(kind MODULE)
  endif()

  if(L_INTERNAL)
    set(internal ${name}_internal)
    add_library(${internal} OBJECT ${L_SOURCES})
    target_include_directories(${internal} PUBLIC ${public_includes} ${src})
    target_link_libraries(${internal} PUBLIC ${L_PUBLIC_LINKS} ${L_LINKS})
    add_library(${name} ${kind} ${L_ENTRY})
    target_link_libraries(${name} PRIVATE ${internal} ${L_LINKS})
  else()
    add_library(${name} ${kind} ${L_SOURCES} ${L_ENTRY})
    target_link_libraries(${name} PRIVATE ${L_LINKS})
  endif()
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LINKS})
  target_include_directories(${name} PRIVATE ${src})
  if(L_HEADERS)
    target_include_directories(${name} PUBLIC
      $<BUILD_INTERFACE:${L_HEADERS}>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tidewell>)
  endif()
  if(L_DEFAULT_VISIBILITY)
    foreach(t ${name} ${internal})
      set_target_properties(${t} PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
    endforeach()
  endif()
  if(L_EXPORTS)
    get_filename_component(L_EXPORTS ${L_EXPORTS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    tidewell_exports(${name} ${L_EXPORTS})
  endif()
  if(L_MODULE)
    install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  elseif(L_HEADERS)
    tidewell_install(${name} HEADERS ${L_HEADERS})
  else()
    tidewell_install(${name})
  endif()
endfunction()

# tidewell_program(<name> SOURCES <file> ... [ENTRY <file> ...] [INTERNAL] [LINKS <target> ...])
# A program installed in the bin folder. With INTERNAL, SOURCES are compiled into the object
# library <name>_internal that its tests link, and ENTRY (main) into the program only.
function(tidewell_program name)
  cmake_parse_arguments(P "INTERNAL" "" "SOURCES;ENTRY;LINKS" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tidewell_program(${name}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  if(P_INTERNAL)
    set(internal ${name}_internal)
    add_library(${internal} OBJECT ${P_SOURCES})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src)
      target_include_directories(${internal} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
    endif()
    target_link_libraries(${internal} PUBLIC ${P_LINKS})
    add_executable(${name} ${P_ENTRY})
    target_link_libraries(${name} PRIVATE ${internal} ${L_LINKS})
  else()
    add_executable(${name} ${P_SOURCES} ${P_ENTRY})
    target_link_libraries(${name} PRIVATE ${P_LINKS})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# tidewell_tests(): the folder's tests/ subfolder, when tests are built.
macro(tidewell_tests)
  if(TIDEWELL_TESTS)
    add_subdirectory(tests)
  endif()
endmacro()

# tidewell_check_listed(<folder> ...)
# Stops the configuration when a source file under one of the folders is in no target: a
# file added to a folder without being added to its list would otherwise never be compiled.
function(tidewell_check_listed)
  set(listed "")
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        if(NOT source MATCHES "^\\$<")
          get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
          list(APPEND listed ${source})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(missing "")
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE present ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.c)
    foreach(file IN LISTS present)
      if(NOT file IN_LIST listed)
        file(RELATIVE_PATH file ${CMAKE_SOURCE_DIR} ${file})
        list(APPEND missing ${file})
      endif()
    endforeach()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "Sources in no target; add them to their folder's list:\n  ${missing}")
  endif()
endfunction()
