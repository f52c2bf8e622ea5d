# Installation and the Debian package.
#
# The program lives in its own folder, lib/korvelchat, with its default alert
# sound beside it (it finds "beep.wav" in its own folder), and bin/korvelchat is
# a symbolic link to it. The program's folder is that of the real file, so an
# installed copy finds its sound, and, korvelchat.installed beside it, keeps
# its profile in the user's configuration folder (src/app/ProfileFolder.h).
include(GNUInstallDirs)

set(KORVEL_PROGRAM_DIR "lib/korvelchat")

# It links only system libraries: no search path of its own once installed.
set_target_properties(korvelchat PROPERTIES INSTALL_RPATH "")
install(TARGETS korvelchat RUNTIME DESTINATION ${KORVEL_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/beep.wav DESTINATION ${KORVEL_PROGRAM_DIR})
# Marks the folder as the package's: the profile goes in the user's folder.
file(WRITE ${PROJECT_BINARY_DIR}/korvelchat.installed
     "Korvel Chat installed here keeps each user's settings in ~/.config/KorvelChat.\n")
install(FILES ${PROJECT_BINARY_DIR}/korvelchat.installed DESTINATION ${KORVEL_PROGRAM_DIR})

# The link is made in the build tree and installed as a link.
set(_korvel_link_dir ${PROJECT_BINARY_DIR}/install-link)
file(MAKE_DIRECTORY ${_korvel_link_dir})
file(RELATIVE_PATH _korvel_link_target /${CMAKE_INSTALL_BINDIR}
     /${KORVEL_PROGRAM_DIR}/korvelchat)
file(CREATE_LINK ${_korvel_link_target} ${_korvel_link_dir}/korvelchat SYMBOLIC)
install(FILES ${_korvel_link_dir}/korvelchat DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/resources/korvelchat.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_size IN ITEMS 48 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/korvelchat-${_size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
            RENAME korvelchat.png)
endforeach()

# The copyright and changelog, where Debian's policy asks for them; the
# changelog compressed as it asks (gzip -9n: no name, no time, the same bytes
# at every build).
set(_korvel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/korvelchat)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${_korvel_doc_dir})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
find_program(KORVEL_GZIP gzip REQUIRED)
execute_process(COMMAND ${KORVEL_GZIP} -9nf ${PROJECT_BINARY_DIR}/changelog
                RESULT_VARIABLE _korvel_gzip_failed)
if(_korvel_gzip_failed)
    message(FATAL_ERROR "gzip could not compress ${PROJECT_BINARY_DIR}/changelog")
endif()
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${_korvel_doc_dir})
configure_file(${PROJECT_SOURCE_DIR}/packaging/korvelchat.1 ${PROJECT_BINARY_DIR}/korvelchat.1
               COPYONLY)
execute_process(COMMAND ${KORVEL_GZIP} -9nf ${PROJECT_BINARY_DIR}/korvelchat.1
                RESULT_VARIABLE _korvel_gzip_failed)
if(_korvel_gzip_failed)
    message(FATAL_ERROR "gzip could not compress ${PROJECT_BINARY_DIR}/korvelchat.1")
endif()
install(FILES ${PROJECT_BINARY_DIR}/korvelchat.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# scripts/package makes korvelchat_<version>_<arch>.deb; by hand, cpack -G DEB
# (in the build folder) makes korvelchat_<version>_<arch>.deb.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "korvelchat")
set(CPACK_PACKAGE_VENDOR "Korvel Chat")
set(CPACK_PACKAGE_CONTACT "Korvel Chat developers <korvelchat@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "private chat between two people over one TCP connection")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvel Chat is a private conversation between two people over one direct TCP\n\
connection: one side hosts, the other connects. Messages can be read aloud,\n\
incoming ones sound an alert and show a desktop notification, and either side\n\
can send the other a file.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# dpkg-shlibdeps names the libraries linked; what is loaded at run time comes
# with them (the X11 platform plugin with libqt6gui6, the sound back-ends with
# libqt6multimedia6, the voices with libespeak-ng1).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/CPackOptions.cmake)
# The windows are drawn in Liberation Sans: a dependency, not a recommendation.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
# Finding each other on the local network needs a running Avahi.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "avahi-daemon")
include(CPack)
