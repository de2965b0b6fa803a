include(CMakePackageConfigHelpers)

install(TARGETS libkest EXPORT kestTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET kest)
  install(TARGETS kest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT kestTargets NAMESPACE kest::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kest)
configure_package_config_file(cmake/kestConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kestConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kest)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kestConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/kestConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kest)

get_target_property(KEST_LIB_OUTPUT_NAME libkest OUTPUT_NAME)
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  string(APPEND KEST_LIB_OUTPUT_NAME ${KEST_DEBUG_POSTFIX})
endif()
configure_file(cmake/libkest.pc.in ${CMAKE_CURRENT_BINARY_DIR}/libkest.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/libkest.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
