# cmake --install: headers, the libraries and a package config, so that
# find_package(zefculib2 CONFIG) gives zefculib2::zefculib2 (host backend) and,
# when it was built, zefculib2::zefculib2_cuda.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEFCU_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zefculib2)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zefculib2)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/hostrt/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zefculib2)

install(TARGETS zefculib2 zefcu_hostrt EXPORT zefculib2HostTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT zefculib2HostTargets NAMESPACE zefculib2:: DESTINATION ${ZEFCU_CMAKE_DIR})
if(ZEFCU_HAVE_CUDA)
  install(TARGETS zefculib2_cuda EXPORT zefculib2CudaTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT zefculib2CudaTargets NAMESPACE zefculib2:: DESTINATION ${ZEFCU_CMAKE_DIR})
endif()

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zefculib2Config.cmake.in
                              ${PROJECT_BINARY_DIR}/zefculib2Config.cmake
                              INSTALL_DESTINATION ${ZEFCU_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zefculib2ConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zefculib2Config.cmake
              ${PROJECT_BINARY_DIR}/zefculib2ConfigVersion.cmake
        DESTINATION ${ZEFCU_CMAKE_DIR})
