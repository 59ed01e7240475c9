# tidewell_exports(<target> <list file>)
#
# A library's export list has one line per export:
#     <ordinal> <name> [<linker symbol or version-script pattern>]
# Blank lines and lines starting with '#' are ignored. The third column is needed only where
# the linker name differs from the name (C++ linkage): the mangled symbol, which also goes
# into the ordinal table, or a version-script pattern such as
#     0 MarlowImage extern "C++" { MarlowImage::*; };
# which is exported but has no single address (ordinal 0: not in the table).
# A line starting with "stub" reserves an ordinal and a name that is not built yet:
#     stub 12 PrintImage
# It is neither exported nor in the table, so GetProcAddress finds nothing for it.
# Libraries link with --no-undefined-version: a listed symbol that no source defines (a stale
# mangled name, say) fails the build.
# From the list this makes the linker version script (everything else is local) and a
# source file with the ordinal table `TwExportTable` that GetProcAddress reads.
function(tidewell_exports target listfile)
  get_filename_component(listfile ${listfile} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_exports)
  file(STRINGS ${listfile} lines)
  set(globals "    TwExportTable;\n")
  set(table "")
  set(decls "")
  set(cxx_patterns "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(line MATCHES "^stub[ \t]+[0-9]+[ \t]+[^ \t]+")
      continue()
    endif()
    string(REGEX MATCH "^([0-9]+)[ \t]+([^ \t]+)([ \t]+(.+))?$" ok "${line}")
    if(NOT ok)
      message(FATAL_ERROR "${listfile}: bad export line '${line}'")
    endif()
    set(ordinal ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    set(symbol "${CMAKE_MATCH_4}")
    if("${symbol}" STREQUAL "")
      set(symbol ${name})
    endif()
    if(symbol MATCHES "[*?]")
      # A pattern: exported, but has no single address for the table.
      string(APPEND cxx_patterns "    ${symbol};\n")
      continue()
    endif()
    string(APPEND globals "    ${symbol};\n")
    string(APPEND table "    {${ordinal}, \"${name}\", \"${symbol}\"},\n")
  endforeach()
  file(WRITE ${out}.map.tmp "{\n  global:\n${globals}${cxx_patterns}  local: *;\n};\n")
  file(WRITE ${out}.cpp.tmp
"// Generated from ${listfile}; do not edit.\n#include <tw/twexport.h>\n\n// Every library has a table of this name, found through its own module handle; clang's\n// AddressSanitizer would take the copies for one symbol defined twice.\n#if defined(__clang__)\n#define TW_TABLE_ATTRIBUTES __attribute__((visibility(\"default\"), no_sanitize(\"address\")))\n#else\n#define TW_TABLE_ATTRIBUTES __attribute__((visibility(\"default\")))\n#endif\n\nextern \"C\" TW_TABLE_ATTRIBUTES const TwExport TwExportTable[] = {\n${table}    {0, nullptr, nullptr},\n};\n")
  file(COPY_FILE ${out}.map.tmp ${out}.map ONLY_IF_DIFFERENT)
  file(COPY_FILE ${out}.cpp.tmp ${out}.cpp ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${listfile})
  target_sources(${target} PRIVATE ${out}.cpp)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${out}.map" "-Wl,--no-undefined-version")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${out}.map)
endfunction()

# tidewell_install(<target> [HEADERS <dir> ...])
# Installs a library into the package and its public header folders under include/tidewell.
function(tidewell_install target)
  cmake_parse_arguments(I "" "" "HEADERS" ${ARGN})
  install(TARGETS ${target} EXPORT TidewellTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tidewell)
  foreach(dir IN LISTS I_HEADERS)
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tidewell)
  endforeach()
endfunction()

# tidewell_export_entries(<list file> <names var> <ordinals var>)
# The entries of an export list that are exported under their own name (no linker symbol
# column, no stubs), in the list's order: for code and tests that must agree with the list.
function(tidewell_export_entries listfile names_var ordinals_var)
  get_filename_component(listfile ${listfile} ABSOLUTE)
  file(STRINGS ${listfile} lines REGEX "^[ \t]*[0-9]+[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*$")
  set(names "")
  set(ordinals "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "([0-9]+)[ \t]+([A-Za-z0-9_]+)" ok "${line}")
    list(APPEND ordinals ${CMAKE_MATCH_1})
    list(APPEND names ${CMAKE_MATCH_2})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${listfile})
  set(${names_var} ${names} PARENT_SCOPE)
  set(${ordinals_var} ${ordinals} PARENT_SCOPE)
endfunction()
