# The Debian package brevlan, made by CPack's DEB generator (see
# scripts/package.sh): the two programs, their manual pages, the desktop's
# files, and the copyright and changelog that every Debian package carries.

set(BREVLAN_MAINTAINER "The Brevlan developers <brevlan@example.org>")
set(brevlan_docdir ${CMAKE_INSTALL_DATADIR}/doc/brevlan)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${brevlan_docdir})
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
    OUTPUT ${changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
add_custom_target(brevlan_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION ${brevlan_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevlan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BREVLAN_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split an ADIF log by how often each call was worked")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brevlan tells the stations you worked once from those you worked again. It
takes an ADIF log of amateur radio contacts and splits its records into two
new logs beside it: one with the records of calls that occur in exactly one
record, and one with all other records. Both begin with the log's header.

The window shows both lists of calls filling while it works and opens a log
given on its command line, dropped on it or opened from the file manager. The
command brevlan-split does the same without a window, for scripts and very
large logs.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BREVLAN_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
