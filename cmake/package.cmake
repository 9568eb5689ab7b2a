# The Debian package (scripts/package.sh: cpack -G DEB in a build tree):
# the programs, the database scripts, the console (the build's dist/), the settings
# (a conffile), the systemd unit and the maintainer scripts of packaging/.
# Runtime dependencies come from dpkg-shlibdeps.
install(TARGETS rationd rationd-sqlcheck RUNTIME DESTINATION sbin)
install(FILES db/schema.sql db/demo.sql db/demo-roles.sql DESTINATION share/rationd)
install(PROGRAMS packaging/write-secret DESTINATION share/rationd)
install(DIRECTORY ${CMAKE_BINARY_DIR}/dist/ DESTINATION share/rationd/dist)
install(FILES packaging/rationd.service DESTINATION lib/systemd/system)
install(FILES packaging/app.ini DESTINATION /etc/rationd
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)

set(CPACK_PACKAGE_NAME rationd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "rationd maintainers <rationd@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "feeding-management back end for dairy farms")
set(CPACK_PACKAGE_DESCRIPTION "HTTP/JSON service that keeps a farm's rations, mixer wagons and feeding records in a MySQL-compatible database: the generic data API over named statements, logins, uploads, workbook import, charts, reports and nutrition.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mariadb-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/conffiles
  ${PROJECT_SOURCE_DIR}/packaging/postinst
  ${PROJECT_SOURCE_DIR}/packaging/prerm
  ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
