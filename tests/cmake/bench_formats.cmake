# Google Benchmark's output flags on one of the benchmarks (-DBENCH=<program>):
# JSON alone on standard output, the console table without colour codes when
# standard output is a pipe, an unknown format and an unwritable
# --benchmark_out refused with one line each.
cmake_minimum_required(VERSION 3.24)
set(_quick --benchmark_min_time=0.001 --benchmark_filter=c128_mul)
set(_problems "")

execute_process(COMMAND ${BENCH} ${_quick} --benchmark_format=json
                OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _status)
string(JSON _runs ERROR_VARIABLE _json_error LENGTH "${_out}" benchmarks)
if(NOT _status EQUAL 0 OR _json_error OR NOT _runs GREATER 0)
  string(APPEND _problems "--benchmark_format=json: status ${_status}, ${_json_error}, stdout:\n${_out}\n")
endif()
if(NOT _err MATCHES "\nc128_mul +[0-9.]+ ")
  string(APPEND _problems "--benchmark_format=json: no summary on stderr:\n${_err}\n")
endif()

execute_process(COMMAND ${BENCH} ${_quick} OUTPUT_VARIABLE _out RESULT_VARIABLE _status)
string(ASCII 27 _escape)
if(NOT _status EQUAL 0 OR _out MATCHES "${_escape}" OR NOT _out MATCHES "\nc128_mul/zefculib2 ")
  string(APPEND _problems "console to a pipe: status ${_status}, stdout:\n${_out}\n")
endif()

foreach(_case "--benchmark_format=xml|2|--benchmark_format=xml: the formats are console, json and csv"
              "--benchmark_out=${CMAKE_CURRENT_BINARY_DIR}/no/such/dir/out.json|1|cannot write ")
  string(REPLACE "|" ";" _case "${_case}")
  list(GET _case 0 _arg)
  list(GET _case 1 _want_status)
  list(GET _case 2 _want_text)
  execute_process(COMMAND ${BENCH} ${_arg} OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _status)
  string(FIND "${_err}" "${_want_text}" _at)
  string(REGEX MATCHALL "\n" _newlines "${_err}")
  list(LENGTH _newlines _lines)
  if(NOT _status EQUAL _want_status OR _at LESS 0 OR NOT _lines EQUAL 1 OR NOT _out STREQUAL "")
    string(APPEND _problems "${_arg}: status ${_status}, stderr:\n${_err}stdout:\n${_out}\n")
  endif()
endforeach()

if(_problems)
  message(FATAL_ERROR "${_problems}")
endif()
