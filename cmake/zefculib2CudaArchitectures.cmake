# Included by the package config and by the library's own CMakeLists.txt (added
# with add_subdirectory): warns a consumer whose CUDA code would be built for
# nvcc's default architecture alone.
#
# A project that enables CUDA (project(app LANGUAGES CXX CUDA)) before it
# reaches zefculib2 gets CMAKE_CUDA_ARCHITECTURES from CMake, which caches the
# one architecture nvcc builds by default: too late for the library to offer
# its list, and its kernels then run on that GPU generation only.  CMake's own
# cache entry is told apart from a choice of the consumer's (set() before
# project(), -D on the command line, CUDAARCHS) by its help text and by the
# absence of a normal variable over it.
function(zefculib2_check_cuda_architectures wide_list)
  get_property(_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "CUDA" IN_LIST _languages OR NOT DEFINED CACHE{CMAKE_CUDA_ARCHITECTURES}
     OR NOT "$ENV{CUDAARCHS}" STREQUAL "")
    return()
  endif()
  get_property(_help CACHE CMAKE_CUDA_ARCHITECTURES PROPERTY HELPSTRING)
  if(NOT _help STREQUAL "CUDA architectures"
     OR NOT "${CMAKE_CUDA_ARCHITECTURES}" STREQUAL "$CACHE{CMAKE_CUDA_ARCHITECTURES}")
    return()
  endif()
  get_property(_warned GLOBAL PROPERTY zefculib2_warned_cuda_architectures)
  if(_warned)
    return()
  endif()
  set_property(GLOBAL PROPERTY zefculib2_warned_cuda_architectures TRUE)
  message(WARNING
    "zefculib2: this project's CUDA code is built for CMAKE_CUDA_ARCHITECTURES="
    "${CMAKE_CUDA_ARCHITECTURES} only, nvcc's default, which CMake chose when the "
    "project enabled CUDA; on other GPU generations its kernels and the library's "
    "fail with \"no kernel image is available for execution on the device\".  "
    "Set the architectures before project(): "
    "set(CMAKE_CUDA_ARCHITECTURES \"${wide_list}\") (the library's list, "
    "zefculib2_CUDA_ARCHITECTURES of the installed package), "
    "or pass -DCMAKE_CUDA_ARCHITECTURES=... or CUDAARCHS=... to the first cmake.")
endfunction()
