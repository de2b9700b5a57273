# Runs PROGRAM (with ARGS) under MPIEXEC on 1 ... MAX_RANKS ranks and requires
# each run to succeed and print the one line of its result, the same line for
# every number of ranks.
#   cmake -DMPIEXEC=mpirun -DPROGRAM=zefcu_mpi_sum [-DARGS=n] [-DMAX_RANKS=4] -P mpi_same_bits.cmake
if(NOT DEFINED MAX_RANKS)
  set(MAX_RANKS 4)
endif()
set(_first "")
foreach(_np RANGE 1 ${MAX_RANKS})
  execute_process(COMMAND ${MPIEXEC} --oversubscribe -np ${_np} ${PROGRAM} ${ARGS}
                  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_np} ranks: exit ${_rc}\n${_out}${_err}")
  endif()
  if(NOT _out MATCHES "^global sum [^ \n]+ bits 0x[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]\n$")
    message(FATAL_ERROR "${_np} ranks: not one result line:\n${_out}")
  endif()
  if(_np EQUAL 1)
    set(_first "${_out}")
  elseif(NOT _out STREQUAL _first)
    message(FATAL_ERROR "${_np} ranks printed\n${_out}1 rank printed\n${_first}")
  endif()
  message(STATUS "${_np} ranks: ${_out}")
endforeach()
