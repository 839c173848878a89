# Installs the build into a scratch prefix and runs the installed program by
# its name alone, with only the prefix's bin folder on the PATH: what a user
# gets from `cmake --install build --prefix ...`.
#   cmake -DBUILD=<build folder> -DPREFIX=<scratch folder> [-DSTART=OFF] -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}")
endif()
if(NOT EXISTS "${PREFIX}/bin/tarvo")
  message(FATAL_ERROR "nothing installed as ${PREFIX}/bin/tarvo:\n${out}")
endif()
if(DEFINED START AND NOT START)
  return()
endif()
file(MAKE_DIRECTORY "${PREFIX}/run")
# An empty answer to the file name starts without data; the end of the
# answers then ends the run with the listing file kept.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PATH=${PREFIX}/bin" --unset=DISPLAY tarvo -t
                WORKING_DIRECTORY "${PREFIX}/run" INPUT_FILE "${CMAKE_CURRENT_LIST_DIR}/data/empty_answer.txt"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT out MATCHES "TARVO - DATA PREPARATION")
  message(FATAL_ERROR "the installed tarvo did not start (${status}):\n${out}\n${err}")
endif()
