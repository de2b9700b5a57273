# cmake --install: headers under include/zefculib2/, the libraries, a package
# config with the components host (zefculib2::zefculib2, always) and cuda
# (zefculib2::zefculib2_cuda and zefculib2::zefculib2_cuda_shared, when they
# were built), and a pkg-config file for the host backend.
include(CMakePackageConfigHelpers)

set(ZEFCU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zefculib2)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zefculib2)
install(FILES ${ZEFCU_GENERATED_INCLUDE_DIR}/zefculib2/zefculib2_version.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zefculib2)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/hostrt/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zefculib2)

install(TARGETS zefculib2 zefcu_hostrt EXPORT zefculib2HostTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT zefculib2HostTargets NAMESPACE zefculib2:: DESTINATION ${ZEFCU_CMAKE_DIR})
if(ZEFCU_HAVE_CUDA)
  install(TARGETS zefculib2_cuda zefculib2_cuda_shared EXPORT zefculib2CudaTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT zefculib2CudaTargets NAMESPACE zefculib2:: DESTINATION ${ZEFCU_CMAKE_DIR})
endif()

# Read by the package config: what was built, and why the CUDA backend was not.
set(ZEFCU_PACKAGE_HAVE_CUDA ${ZEFCU_HAVE_CUDA})
if(NOT ZEFCU_ENABLE_CUDA)
  set(ZEFCU_PACKAGE_NO_CUDA_REASON "it was configured with ZEFCU_ENABLE_CUDA=OFF")
else()
  set(ZEFCU_PACKAGE_NO_CUDA_REASON "nvcc was not found when it was configured")
endif()
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zefculib2Config.cmake.in
                              ${PROJECT_BINARY_DIR}/zefculib2Config.cmake
                              INSTALL_DESTINATION ${ZEFCU_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zefculib2ConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zefculib2Config.cmake
              ${PROJECT_BINARY_DIR}/zefculib2ConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/zefculib2CudaArchitectures.cmake
        DESTINATION ${ZEFCU_CMAKE_DIR})

# pkg-config, host backend.  The prefix is found from the .pc file's own place,
# so that cmake --install --prefix anywhere gives a working file.  The
# floating-point flags are those the library's own compiler needs (see
# ZefcuBackends.cmake); pkg-config cannot ask the consumer's.
set(_zefcu_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH _zefcu_pc_to_prefix /prefix/${_zefcu_pc_dir} /prefix)
string(REGEX REPLACE "/$" "" _zefcu_pc_to_prefix "${_zefcu_pc_to_prefix}")
set(ZEFCU_PC_FP_FLAGS "${ZEFCU_HOST_FP_FLAGS}")
list(JOIN ZEFCU_PC_FP_FLAGS " " ZEFCU_PC_FP_FLAGS)
configure_file(${PROJECT_SOURCE_DIR}/cmake/zefculib2.pc.in ${PROJECT_BINARY_DIR}/zefculib2.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zefculib2.pc DESTINATION ${_zefcu_pc_dir})
