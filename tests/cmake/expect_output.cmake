# Runs a command and compares what it prints with the expected lines, whole
# line by whole line, and its exit status with the expected one.
#
#   cmake -DCOMMAND=<prog;args...> -DEXPECTED=<file> [-DSTREAM=stdout|stderr]
#         [-DEXIT_CODE=<n>] [-DWORKING_DIRECTORY=<dir>] [-DFRESH=ON]
#         [-DBLOCK=<name>] -P expect_output.cmake
#
# FRESH empties WORKING_DIRECTORY first; BLOCK then puts a plain file of that
# name in it.  In the expected text @WORKING_DIRECTORY@ stands for the working
# directory.
cmake_minimum_required(VERSION 3.24)
if(NOT DEFINED STREAM)
  set(STREAM stdout)
endif()
if(NOT DEFINED EXIT_CODE)
  set(EXIT_CODE 0)
endif()
if(NOT DEFINED WORKING_DIRECTORY)
  set(WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
if(FRESH)
  file(REMOVE_RECURSE ${WORKING_DIRECTORY})
  file(MAKE_DIRECTORY ${WORKING_DIRECTORY})
  if(DEFINED BLOCK)
    file(WRITE ${WORKING_DIRECTORY}/${BLOCK} "")
  endif()
endif()

execute_process(COMMAND ${COMMAND} WORKING_DIRECTORY ${WORKING_DIRECTORY}
                OUTPUT_VARIABLE _stdout ERROR_VARIABLE _stderr RESULT_VARIABLE _status)
if(STREAM STREQUAL "stderr")
  set(_got "${_stderr}")
else()
  set(_got "${_stdout}")
endif()
file(READ ${EXPECTED} _want)
string(REPLACE "@WORKING_DIRECTORY@" "${WORKING_DIRECTORY}" _want "${_want}")

# Lines as list items: brackets and semicolons would split or nest them.
function(_zefcu_lines text out)
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
_zefcu_lines("${_got}" _got_lines)
_zefcu_lines("${_want}" _want_lines)
list(LENGTH _got_lines _ngot)
list(LENGTH _want_lines _nwant)

set(_problems "")
if(NOT _status STREQUAL "${EXIT_CODE}")
  string(APPEND _problems "exit status ${_status}, expected ${EXIT_CODE}\n")
endif()
set(_i 0)
while(_i LESS _ngot OR _i LESS _nwant)
  math(EXPR _line "${_i} + 1")
  if(_i LESS _ngot)
    list(GET _got_lines ${_i} _g)
  else()
    set(_g "<nothing>")
  endif()
  if(_i LESS _nwant)
    list(GET _want_lines ${_i} _w)
  else()
    set(_w "<nothing>")
  endif()
  if(NOT _g STREQUAL _w)
    string(APPEND _problems "${STREAM} line ${_line}:\n  expected: ${_w}\n  got:      ${_g}\n")
  endif()
  math(EXPR _i "${_i} + 1")
endwhile()
if(_problems)
  message(FATAL_ERROR "${COMMAND}\n${_problems}--- ${STREAM} was:\n${_got}")
endif()
