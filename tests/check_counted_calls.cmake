# Every runtime entry point that the objects of the CUDA test binary call must
# be one of the counted (link-wrapped) ones, or the counters could miss a call
# or an allocation:
#
#   cmake -DNM=<nm> -DOBJECTS=<a|b|...> -DCOUNTED=<f|g|...> -P check_counted_calls.cmake
#
# Left out: the registration of device code at start-up, and the parts of a
# <<<>>> launch after __cudaPushCallConfiguration, which counts the launch.
cmake_minimum_required(VERSION 3.24)

set(_uncounted "^__cuda(Register|UnregisterFatBinary$|PopCallConfiguration$|GetKernel$|LaunchKernel(_ptsz)?$)")
string(REPLACE "|" ";" _objects "${OBJECTS}")
string(REPLACE "|" ";" _counted "${COUNTED}")

set(_missing "")
set(_seen "")
foreach(_object IN LISTS _objects)
  execute_process(COMMAND ${NM} --undefined-only --format=posix ${_object}
                  RESULT_VARIABLE _status OUTPUT_VARIABLE _symbols)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${_object}")
  endif()
  string(REGEX MATCHALL "(^|\n)(__)?cuda[A-Za-z0-9_]* U" _refs "${_symbols}")
  foreach(_ref IN LISTS _refs)
    string(REGEX REPLACE "^\n?([A-Za-z0-9_]+) U$" "\\1" _name "${_ref}")
    list(APPEND _seen ${_name})
    if(NOT _name IN_LIST _counted AND NOT _name MATCHES "${_uncounted}")
      list(APPEND _missing "${_name} (${_object})")
    endif()
  endforeach()
endforeach()

if(NOT "cudaMalloc" IN_LIST _seen OR NOT "__cudaPushCallConfiguration" IN_LIST _seen)
  message(FATAL_ERROR "no runtime call found in the objects: the check itself is broken")
endif()
if(_missing)
  list(REMOVE_DUPLICATES _missing)
  string(REPLACE ";" "\n  " _missing "${_missing}")
  message(FATAL_ERROR "runtime entry points called but not counted:\n  ${_missing}")
endif()
