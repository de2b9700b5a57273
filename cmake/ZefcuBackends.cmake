# Backend detection and the compile settings both backends share.

# Relocatable device code keeps only SASS after the device link, so the
# architectures built are the only GPUs a binary runs on.  SASS of X.y runs on
# X.z for z >= y: one entry per major generation covers every GPU the toolkit
# supports (7.5 Turing, 8.x Ampere/Ada, 9.0 Hopper, 10.x and 12.x Blackwell,
# 11.0 Thor), plus code tuned for the widespread minors 6.1, 8.6 and 8.9.
# The highest also carries PTX, from which a consumer's device link can build
# for a GPU newer than this toolkit.  Only what `nvcc --list-gpu-code` accepts.
set(ZEFCU_CUDA_ARCHITECTURE_CANDIDATES 52 60 61 70 75 80 86 89 90 100 110 120)

function(zefcu_default_cuda_architectures out)
  execute_process(COMMAND ${CMAKE_CUDA_COMPILER} --list-gpu-code
                  OUTPUT_VARIABLE _codes ERROR_QUIET)
  string(REGEX MATCHALL "sm_[0-9]+" _codes "${_codes}")
  set(_archs "")
  foreach(_arch IN LISTS ZEFCU_CUDA_ARCHITECTURE_CANDIDATES)
    if("sm_${_arch}" IN_LIST _codes)
      list(APPEND _archs ${_arch})
    endif()
  endforeach()
  if(NOT _archs)
    message(FATAL_ERROR "zefculib2: ${CMAKE_CUDA_COMPILER} --list-gpu-code names none of the "
                        "architectures ${ZEFCU_CUDA_ARCHITECTURE_CANDIDATES}; "
                        "set CMAKE_CUDA_ARCHITECTURES")
  endif()
  list(POP_BACK _archs _highest)
  list(TRANSFORM _archs APPEND -real)
  list(APPEND _archs ${_highest})
  set(${out} "${_archs}" PARENT_SCOPE)
endfunction()

set(ZEFCU_HAVE_CUDA OFF)
if(ZEFCU_ENABLE_CUDA)
  include(CheckLanguage)
  check_language(CUDA)
  if(CMAKE_CUDA_COMPILER)
    if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES AND "$ENV{CUDAARCHS}" STREQUAL "")
      zefcu_default_cuda_architectures(_zefcu_archs)
      set(CMAKE_CUDA_ARCHITECTURES "${_zefcu_archs}" CACHE STRING
          "CUDA architectures (zefculib2's default: every GPU generation)")
    endif()
    enable_language(CUDA)
    # Added with add_subdirectory to a project that enabled CUDA first.
    if(NOT PROJECT_IS_TOP_LEVEL)
      include(zefculib2CudaArchitectures)
      zefcu_default_cuda_architectures(_zefcu_wide)
      zefculib2_check_cuda_architectures("${_zefcu_wide}")
    endif()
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
# A flag reaches all of a consumer's code, and -ffp-contract=off costs its own
# loops their multiply-adds (1.1-1.4x on a saxpy, docs/benchmarks.md).  GCC 12
# and later compile the headers' products so that they never contract
# (ZEFCU_ROUNDED, zefcu_common.hpp; tests/fp_contract checks every header
# function at the consumer's default contraction), so C++ consumers built by
# those get -fno-fast-math only.  Other compilers keep -ffp-contract=off.
# nvcc's front end knows no such product and does not say which host compiler
# it runs: host code of .cu files keeps the flag and goes without the
# vectorizer, which in GCC 12 fuses products that alternate subtraction and
# addition into vfmaddsub whatever -ffp-contract says.  The library's own
# sources keep -ffp-contract=off whatever compiles them.
set(ZEFCU_HOST_FP_FLAGS -ffp-contract=off -fno-fast-math)
set(ZEFCU_HOST_NO_VECTORIZE -fno-tree-vectorize)
string(REPLACE ";" "," _zefcu_nvcc_host_fp_flags "${ZEFCU_HOST_FP_FLAGS};${ZEFCU_HOST_NO_VECTORIZE}")
set(_zefcu_cxx_rounds_products "$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_GREATER_EQUAL:$<CXX_COMPILER_VERSION>,12>>")
set(ZEFCU_FP_USAGE
    "$<$<COMPILE_LANGUAGE:CXX>:-fno-fast-math>"
    "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:${_zefcu_cxx_rounds_products}>>:-ffp-contract=off>"
    "$<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=${_zefcu_nvcc_host_fp_flags}>")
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

# What a library target gives every target that links it: C++17 and the
# floating-point flags above (its own sources with -ffp-contract=off).  Every
# library target is position-independent, so that a consumer's shared library
# or plugin can embed the static ones.
function(zefcu_usage_requirements target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  target_compile_options(${target} PUBLIC ${ZEFCU_FP_USAGE} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-ffp-contract=off>)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# The file names of a shared library: libX.so.MAJOR.MINOR.PATCH, with the
# soname libX.so.MAJOR.MINOR, since the package promises compatibility within
# one minor version (SameMinorVersion).
function(zefcu_shared_library target)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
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
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=${_warnings}>
                                           $<$<COMPILE_LANGUAGE:CXX>:${ZEFCU_WARNINGS}>)
endfunction()
