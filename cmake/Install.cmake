# One name for every way a consumer reaches the library: the CMake package
# libkest with the target libkest::libkest, the pkg-config module libkest and
# the header libkest.h. Only the files carry the build's suffixes
# (libkest64.so, libkest64d.so, ...), and both descriptions name the file of
# the build that was installed. Both are relocatable: they find the prefix
# from where they lie, so an install tree may be moved or installed into any
# prefix with cmake --install --prefix.
include(CMakePackageConfigHelpers)

install(TARGETS libkest EXPORT libkestTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET kest)
  install(TARGETS kest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(KEST_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/libkest)
install(EXPORT libkestTargets NAMESPACE libkest::
  DESTINATION ${KEST_CMAKE_PACKAGE_DIR})
configure_package_config_file(cmake/libkestConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/libkestConfig.cmake
  INSTALL_DESTINATION ${KEST_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/libkestConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/libkestConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/libkestConfigVersion.cmake
  DESTINATION ${KEST_CMAKE_PACKAGE_DIR})

get_target_property(KEST_LIB_OUTPUT_NAME libkest OUTPUT_NAME)
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  string(APPEND KEST_LIB_OUTPUT_NAME ${KEST_DEBUG_POSTFIX})
endif()
# The .pc file lies in <libdir>/pkgconfig: the prefix is found from there.
set(KEST_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(KEST_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(KEST_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH KEST_PC_UP /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
  string(REGEX REPLACE "/$" "" KEST_PC_UP ${KEST_PC_UP})
  set(KEST_PC_PREFIX "\${pcfiledir}/${KEST_PC_UP}")
  set(KEST_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(NOT IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(KEST_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/libkest.pc.in ${CMAKE_CURRENT_BINARY_DIR}/libkest.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/libkest.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
