# `cpack -G DEB` in the build folder makes one Debian package of everything
# that `cmake --install` installs: the library with its headers and CMake
# package, the programs and the udev rule for USB modules.
set(CPACK_PACKAGE_NAME vossel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vossel developers <vossel-dev@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Writes firmware into GSM/GPS modules of the 8809, 8826 and 8955 baseband families")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The Qt and libusb packages the binaries need, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's database drivers are plugins, which dpkg-shlibdeps does not see: the
# unit journal needs SQLite, a line's database PostgreSQL.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")

# The rule that lets the plugdev group open USB modules without root; udev
# reads the packages' rules from lib/udev/rules.d under the prefix.
install(FILES ${PROJECT_SOURCE_DIR}/contrib/udev/60-vossel.rules DESTINATION lib/udev/rules.d)

include(CPack)
