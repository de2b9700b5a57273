# Runs a program and checks how it ended, for the ctest cases that are about a
# whole program rather than a function:
#
#   cmake -DPROGRAM=<path> [-DARGS=<a;b>] -DEXIT=<status|nonzero> -DLINE=<regex>
#         [-DWORKDIR=<dir>] -P run_expecting.cmake
#
# LINE must match one whole line of the program's output (standard output and
# standard error).  With WORKDIR the program runs in a fresh directory holding
# test_scripts/test_dbuff_rand_dpr32.bin with known contents, which must be left
# exactly as it was: nothing written, nothing added.
cmake_minimum_required(VERSION 3.24)

set(_dir "")
set(_sentinel "")
if(WORKDIR)
  file(REMOVE_RECURSE ${WORKDIR})
  file(MAKE_DIRECTORY ${WORKDIR}/test_scripts)
  set(_sentinel ${WORKDIR}/test_scripts/test_dbuff_rand_dpr32.bin)
  file(WRITE ${_sentinel} "left as it was\n")
  set(_dir WORKING_DIRECTORY ${WORKDIR})
endif()

execute_process(COMMAND ${PROGRAM} ${ARGS} ${_dir}
                RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
set(_text "${_out}${_err}")
set(_failed "")

if(EXIT STREQUAL "nonzero")
  if(_status STREQUAL "0" OR NOT _status MATCHES "^[0-9]+$")
    string(APPEND _failed "exit status ${_status}, expected a non-zero status\n")
  endif()
elseif(NOT _status STREQUAL EXIT)
  string(APPEND _failed "exit status ${_status}, expected ${EXIT}\n")
endif()

if(NOT "\n${_text}" MATCHES "\n${LINE}\n")
  string(APPEND _failed "no output line matches ${LINE}\n")
endif()

if(_sentinel)
  file(GLOB_RECURSE _files RELATIVE ${WORKDIR} ${WORKDIR}/*)
  file(READ ${_sentinel} _kept)
  if(NOT _files STREQUAL "test_scripts/test_dbuff_rand_dpr32.bin" OR NOT _kept STREQUAL "left as it was\n")
    string(APPEND _failed "the working directory changed: ${_files}\n")
  endif()
endif()

if(_failed)
  message(FATAL_ERROR "${PROGRAM} ${ARGS}\n${_failed}-- output:\n${_text}")
endif()
