# A Debian package: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME pagewick)
set(CPACK_PACKAGE_VENDOR "Pagewick")
set(CPACK_PACKAGE_CONTACT "Pagewick developers <pagewick@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serves a folder of PHP pages over HTTP from the notification area")
set(CPACK_PACKAGE_DESCRIPTION "Pagewick serves a folder of PHP pages and plain files over HTTP on one port,
running each page through php-cgi. It lives in the notification area with a log window
and a settings dialog; its settings are kept in settings.xml in the folder it starts in.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the shared libraries do not tell: the interpreter, the MIME table, a Japanese font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "php-cgi, media-types, fonts-ipafont-gothic")
# Pages run under a debugger on request when it is there (see the README).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "php-xdebug")
set(CPACK_STRIP_FILES ON)
include(CPack)
