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
# operation, so no contraction into fused multiply-adds and no fast-math.
set(ZEFCU_HOST_FLAGS -ffp-contract=off -fno-fast-math)
set(ZEFCU_WARNINGS -Wall -Wextra)

set(ZEFCU_SANITIZER_FLAGS "")
if(ZEFCU_SANITIZE AND ZEFCU_SANITIZE_THREAD)
  message(FATAL_ERROR "zefculib2: ZEFCU_SANITIZE and ZEFCU_SANITIZE_THREAD exclude each other")
elseif(ZEFCU_SANITIZE)
  set(ZEFCU_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                            -fno-sanitize-recover=undefined)
elseif(ZEFCU_SANITIZE_THREAD)
  set(ZEFCU_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()

# Compile settings of a target built by the host backend.
function(zefcu_host_target target)
  target_compile_options(${target} PRIVATE ${ZEFCU_WARNINGS} ${ZEFCU_HOST_FLAGS}
                                           ${ZEFCU_SANITIZER_FLAGS})
  target_link_options(${target} PRIVATE ${ZEFCU_SANITIZER_FLAGS})
endfunction()

# Compile settings of a target built by the CUDA backend: relocatable device
# code, so that kernels of one module call device functions of another.
function(zefcu_cuda_target target)
  set_target_properties(${target} PROPERTIES CUDA_SEPARABLE_COMPILATION ON)
  string(REPLACE ";" "," _host_flags "${ZEFCU_WARNINGS};${ZEFCU_HOST_FLAGS}")
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=${_host_flags}>)
endfunction()
