# The Debian package brevlan, made by CPack's DEB generator (see
# scripts/package.sh): the two programs, their manual pages, the desktop's
# files, and the copyright and changelog that every Debian package carries.

set(BREVLAN_MAINTAINER "The Brevlan developers <brevlan@example.org>")
set(brevlan_docdir ${CMAKE_INSTALL_DATADIR}/doc/brevlan)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${brevlan_docdir})
# The Debian changelog, packaging/changelog. A package built for one Debian
# release (BREVLAN_PACKAGE_SUITE) opens it with the entry of that build, as
# Debian's own builds for a release do.
set(BREVLAN_PACKAGE_SUITE "" CACHE STRING "The Debian release the package is built for (scripts/package.sh)")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(READ ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_text)
if(BREVLAN_PACKAGE_SUITE)
    # Dated when it is configured, or at SOURCE_DATE_EPOCH if that is set.
    string(TIMESTAMP built "%a, %d %b %Y %H:%M:%S +0000" UTC)
    string(PREPEND changelog_text
           "brevlan (${PROJECT_VERSION}-${BREVLAN_PACKAGE_REVISION}) ${BREVLAN_PACKAGE_SUITE}; urgency=medium\n\n"
           "  * Built for ${BREVLAN_PACKAGE_SUITE}.\n\n -- ${BREVLAN_MAINTAINER}  ${built}\n\n")
endif()
set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
file(WRITE ${changelog}.new "${changelog_text}")
configure_file(${changelog}.new ${changelog} COPYONLY)
set(changelog_gz ${changelog}.gz)
add_custom_command(
    OUTPUT ${changelog_gz}
    COMMAND gzip -9 -n -c ${changelog} > ${changelog_gz}
    DEPENDS ${changelog}
    COMMENT "Compressing the changelog"
    VERBATIM)
add_custom_target(brevlan_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${changelog_gz} DESTINATION ${brevlan_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevlan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision: 1~deb12u1 for Debian 12, 1~deb13u1 for Debian 13, so
# that an upgrade of the system replaces the package of the release before.
set(BREVLAN_PACKAGE_REVISION 1 CACHE STRING "The Debian revision of the package (scripts/package.sh)")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BREVLAN_PACKAGE_REVISION})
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
