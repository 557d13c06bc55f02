# What `make install` puts on the system and `make deb` packages: the program, its desktop
# entry, its icons in the hicolor theme and its AppStream metainfo. The facts they carry
# (name, version, identifier, authors, one-line description) are read from the program's own
# source, so the menu entry can never name another version or class than the binary has.

set(FRIM_APP_INFO ${CMAKE_SOURCE_DIR}/src/util/app_info.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FRIM_APP_INFO})
file(READ ${FRIM_APP_INFO} frim_app_info)

function(frim_app_fact var pattern)
  if(NOT frim_app_info MATCHES "${pattern}")
    message(FATAL_ERROR "${FRIM_APP_INFO} no longer holds ${var} where packaging looks for it")
  endif()
  set(${var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
frim_app_fact(FRIM_NAME "kAppName = \"([^\"]+)\"")
frim_app_fact(FRIM_VERSION "kAppVersion = \"([^\"]+)\"")
frim_app_fact(FRIM_IDENTIFIER "kAppIdentifier = \"([^\"]+)\"")
frim_app_fact(FRIM_AUTHORS "std::string authors = \"([^\"]+)\"")
frim_app_fact(FRIM_DESCRIPTION "std::string description = \"([^\"]+)\"")
if(NOT FRIM_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "The program says version ${FRIM_VERSION}, the build ${PROJECT_VERSION}")
endif()

# The release is dated by the last commit that changed the program's facts (the version lives
# there), so the same source always describes the same release; a tree without git history
# takes the build's day (SOURCE_DATE_EPOCH where set).
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} log -1 --format=%cs -- src/util/app_info.hpp
                OUTPUT_VARIABLE FRIM_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT FRIM_RELEASE_DATE MATCHES "^[0-9]+-[0-9]+-[0-9]+$")
  string(TIMESTAMP FRIM_RELEASE_DATE "%Y-%m-%d" UTC)
endif()

set(FRIM_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.desktop.in ${FRIM_PACKAGING_OUT}/${FRIM_IDENTIFIER}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.metainfo.xml.in
               ${FRIM_PACKAGING_OUT}/${FRIM_IDENTIFIER}.metainfo.xml @ONLY)

include(GNUInstallDirs)
install(TARGETS frim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${FRIM_PACKAGING_OUT}/${FRIM_IDENTIFIER}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${FRIM_PACKAGING_OUT}/${FRIM_IDENTIFIER}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The bundle's icons at their own sizes, and the large source image at the theme's 512 size.
foreach(icon 32x32 128x128)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${icon}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${icon}/apps
          RENAME ${FRIM_IDENTIFIER}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
        RENAME ${FRIM_IDENTIFIER}.png)

# `make deb`: a Debian package of the same install. Its library dependencies are worked out
# from what the binary links (dpkg-shlibdeps); the programs it runs are named by hand. bash is
# Essential in Debian, and naming an Essential package without a version is an error there.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME frim)
set(CPACK_PACKAGE_VERSION ${FRIM_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${FRIM_DESCRIPTION}")
set(CPACK_PACKAGE_VENDOR "${FRIM_AUTHORS}")
set(CPACK_PACKAGE_CONTACT "${FRIM_AUTHORS}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "curl, git")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${FRIM_NAME} opens a workspace folder, local or on a host reached over SSH,\nand lets you talk to an agent that reads, searches, edits and runs things\nin it through a fixed set of tools, under an approval gate.")
include(CPack)
