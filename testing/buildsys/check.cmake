# The declaration functions of cmake/TidewellLibrary.cmake on a small project made here: it
# configures as declared, and stops at a source in no target, a missing tests folder and a
# misspelt argument instead of leaving something out.
#   cmake -DSOURCE=<the project's folder> -DWORK=<scratch folder> -P check.cmake
function(make_fixture dir)
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(DeclarationFixture CXX)
include(GNUInstallDirs)
list(APPEND CMAKE_MODULE_PATH ${SOURCE}/cmake)
include_directories(${SOURCE}/platform/include)
include(TidewellExports)
include(TidewellLibrary)
set(TIDEWELL_TESTS ON)
add_subdirectory(lib)
tidewell_check_listed(lib)
")
  file(WRITE ${dir}/lib/CMakeLists.txt
       "tidewell_library(fixture INTERNAL SOURCES src/inner.cpp ENTRY src/entry.cpp EXPORTS exports.txt)\ntidewell_tests()\n")
  file(WRITE ${dir}/lib/exports.txt "1 FixtureEntry\n")
  file(WRITE ${dir}/lib/src/inner.cpp "int Inner() { return 1; }\n")
  file(WRITE ${dir}/lib/src/entry.cpp "int Inner();\nextern \"C\" __attribute__((visibility(\"default\"))) int FixtureEntry() { return Inner(); }\n")
  file(WRITE ${dir}/lib/tests/CMakeLists.txt "add_executable(fixture_probe probe.cpp)\ntarget_link_libraries(fixture_probe PRIVATE fixture_internal)\n")
  file(WRITE ${dir}/lib/tests/probe.cpp "int Inner();\nint main() { return Inner() == 1 ? 0 : 1; }\n")
endfunction()

# Configures the fixture; FAILS: whether it must fail, and then with `expect` in its output.
function(configure name fails expect)
  set(dir ${WORK}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${dir} -B ${dir}/build -G Ninja
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(fails AND rc EQUAL 0)
    message(SEND_ERROR "${name}: the configuration went through")
  elseif(NOT fails AND NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: the configuration failed:\n${out}")
  elseif(fails)
    string(REPLACE "\n" " " flat "${out}")
    string(REGEX REPLACE "  +" " " flat "${flat}")
    string(FIND "${flat}" "${expect}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: the failure does not say '${expect}':\n${out}")
    endif()
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

make_fixture(${WORK}/declared)
configure(declared FALSE "")
# Everything declared is built: the library with its export list, the object library the
# tests link.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/declared/build RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(SEND_ERROR "declared: the build failed:\n${out}")
endif()
foreach(file lib/libfixture.so lib/tests/fixture_probe lib/fixture_exports.map)
  if(NOT EXISTS ${WORK}/declared/build/${file})
    message(SEND_ERROR "declared: ${file} was not made")
  endif()
endforeach()

make_fixture(${WORK}/unlisted)
file(WRITE ${WORK}/unlisted/lib/src/added.cpp "int Added() { return 2; }\n")
configure(unlisted TRUE "lib/src/added.cpp")

make_fixture(${WORK}/no_tests)
file(REMOVE_RECURSE ${WORK}/no_tests/lib/tests)
configure(no_tests TRUE "add_subdirectory given source \"tests\" which is not an existing directory")

make_fixture(${WORK}/misspelt)
file(WRITE ${WORK}/misspelt/lib/CMakeLists.txt
     "tidewell_library(fixture SOURCE src/inner.cpp src/entry.cpp EXPORTS exports.txt)\n")
configure(misspelt TRUE "unknown arguments SOURCE")
