# The public headers in both include forms, <zefculib2/zefculib2.hpp> and the
# flat <zefculib2.hpp>, in the build tree and in the installed tree.  The
# sources keep one flat include/; the build tree gets forwarding headers under
# zefculib2/ beside the generated version header.
set(ZEFCU_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/zefcu_include)
set(_zefcu_prefixed ${ZEFCU_GENERATED_INCLUDE_DIR}/zefculib2)

configure_file(${PROJECT_SOURCE_DIR}/cmake/zefculib2_version.hpp.in
               ${_zefcu_prefixed}/zefculib2_version.hpp @ONLY)

file(GLOB ZEFCU_PUBLIC_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.hpp)
foreach(_header IN LISTS ZEFCU_PUBLIC_HEADERS)
  get_filename_component(_name ${_header} NAME)
  file(CONFIGURE OUTPUT ${_zefcu_prefixed}/${_name}
       CONTENT "#pragma once\n#include \"${_header}\"\n")
endforeach()

# The include directories of a library target, for both forms and both trees.
function(zefcu_public_includes target)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${ZEFCU_GENERATED_INCLUDE_DIR}>
    $<BUILD_INTERFACE:${ZEFCU_GENERATED_INCLUDE_DIR}/zefculib2>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zefculib2>)
endfunction()
