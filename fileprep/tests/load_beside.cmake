# Copies libbalerz.so with its zip libraries into a scratch folder, as a host's application
# folder holds them, and loads it there with nothing on the library path: once as built, once
# as installed. The copies have no lib folder beside them, so only their own folder can serve.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(built_dir ${BUILD}/lib)
set(installed_dir ${WORK}/prefix/${LIBDIR})
foreach(kind built installed)
  set(app ${WORK}/${kind}/app)
  file(MAKE_DIRECTORY ${app})
  foreach(lib libbalerz.so libdzip32.so libdunzip32.so)
    file(COPY ${${kind}_dir}/${lib} DESTINATION ${app} FOLLOW_SYMLINK_CHAIN)
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${LOADER} ${app}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the ${kind} libraries do not load from their own folder:\n${out}")
  endif()
endforeach()
