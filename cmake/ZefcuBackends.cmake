# Backend detection and the compile settings both backends share.

set(ZEFCU_HAVE_CUDA OFF)
if(ZEFCU_ENABLE_CUDA)
  include(CheckLanguage)
  check_language(CUDA)
  if(CMAKE_CUDA_COMPILER)
    if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
      # sm_52 where the toolkit still accepts it, otherwise its lowest architecture.
      execute_process(COMMAND ${CMAKE_CUDA_COMPILER} --list-gpu-code
                      OUTPUT_VARIABLE _zefcu_codes ERROR_QUIET)
      string(REGEX MATCHALL "sm_[0-9]+" _zefcu_codes "${_zefcu_codes}")
      set(_zefcu_arch "")
      foreach(_code IN LISTS _zefcu_codes)
        string(REPLACE "sm_" "" _n "${_code}")
        if(_zefcu_arch STREQUAL "" OR _n LESS _zefcu_arch)
          set(_zefcu_arch ${_n})
        endif()
      endforeach()
      if(_zefcu_arch STREQUAL "" OR _zefcu_arch LESS 52)
        set(_zefcu_arch 52)
      endif()
      set(CMAKE_CUDA_ARCHITECTURES ${_zefcu_arch} CACHE STRING "CUDA architectures")
    endif()
    enable_language(CUDA)
    set(CMAKE_CUDA_STANDARD 17)
    set(CMAKE_CUDA_STANDARD_REQUIRED ON)
    find_package(CUDAToolkit REQUIRED)
    set(ZEFCU_HAVE_CUDA ON)
    message(STATUS "zefculib2: CUDA backend for architectures ${CMAKE_CUDA_ARCHITECTURES}")
  else()
    message(STATUS "zefculib2: nvcc not found, building the host backend only")
  endif()
endif()

# Host code follows the library's stated evaluation orders: one rounding per
# operation, so no contraction into fused multiply-adds and no fast-math.  The
# value types are inline in the headers and compiled with the consumer's flags,
# so these are usage requirements of both library targets, for the host
# compiler only: device code keeps nvcc's default contraction.
#
# GCC 12 also fuses a vector of products that alternates subtraction and
# addition (the complex product, the complex quotient) into vfmaddsub when it
# vectorizes with FMA available (-march=haswell, -march=native), whatever
# -ffp-contract says, so GCC from 12 on gets no auto-vectorization in code that
# uses the library.  nvcc does not say which host compiler it runs; its host
# code (launches, mostly) goes without the vectorizer whatever it is.
set(ZEFCU_HOST_FP_FLAGS -ffp-contract=off -fno-fast-math)
set(_zefcu_gcc_fuses_addsub
    "$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_GREATER_EQUAL:$<CXX_COMPILER_VERSION>,12>>")
set(ZEFCU_FP_USAGE
    "$<$<COMPILE_LANGUAGE:CXX>:${ZEFCU_HOST_FP_FLAGS}>"
    "$<$<AND:$<COMPILE_LANGUAGE:CXX>,${_zefcu_gcc_fuses_addsub}>:-fno-tree-vectorize>"
    "$<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-ffp-contract=off,-fno-fast-math,-fno-tree-vectorize>")
set(ZEFCU_WARNINGS -Wall -Wextra)

set(ZEFCU_SANITIZER_FLAGS "")
if(ZEFCU_SANITIZE)
  set(ZEFCU_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                            -fno-sanitize-recover=undefined)
endif()

# What a library target gives every target that links it: C++17 and the
# floating-point flags above.
function(zefcu_usage_requirements target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_compile_options(${target} PUBLIC ${ZEFCU_FP_USAGE})
endfunction()

# Compile settings of a target built by the host backend.
function(zefcu_host_target target)
  target_compile_options(${target} PRIVATE ${ZEFCU_WARNINGS} ${ZEFCU_SANITIZER_FLAGS})
  target_link_options(${target} PRIVATE ${ZEFCU_SANITIZER_FLAGS})
endfunction()

# Compile settings of a target built by the CUDA backend: relocatable device
# code, so that kernels of one module call device functions of another.
function(zefcu_cuda_target target)
  set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON)
  string(REPLACE ";" "," _warnings "${ZEFCU_WARNINGS}")
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=${_warnings}>)
endfunction()
