# `cmake --install` puts the library, its headers (under include/vossel, with the
# generated export header and the umbrella vossel.h) and a CMake package in the
# prefix, so that another project uses find_package(vossel) and vossel::vossel.
# All of it is the install component "vossel": `cmake --install <build> --component vossel`
# installs the package alone, without the programs.
include(CMakePackageConfigHelpers)

install(TARGETS vossel EXPORT vosselTargets COMPONENT vossel
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vossel)
install(FILES ${PROJECT_BINARY_DIR}/generated/vossel_export.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vossel
  COMPONENT vossel)

install(EXPORT vosselTargets NAMESPACE vossel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vossel
  COMPONENT vossel)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vosselConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vosselConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vossel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vosselConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vosselConfig.cmake ${PROJECT_BINARY_DIR}/vosselConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vossel
  COMPONENT vossel)
