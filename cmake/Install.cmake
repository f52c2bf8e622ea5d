# Installation and the Debian package.
#
# The program lives in its own folder, lib/korvelchat, with its default alert
# sound beside it (it finds "beep.wav" in its own folder), and bin/korvelchat is
# a symbolic link to it. The program's folder is that of the real file, so an
# installed copy finds its sound, and, that folder not being writable, keeps
# Settings.ini and fonts.dat in the user's configuration folder.
include(GNUInstallDirs)

set(KORVEL_PROGRAM_DIR "lib/korvelchat")

# It links only system libraries: no search path of its own once installed.
set_target_properties(korvelchat PROPERTIES INSTALL_RPATH "")
install(TARGETS korvelchat RUNTIME DESTINATION ${KORVEL_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/beep.wav DESTINATION ${KORVEL_PROGRAM_DIR})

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

# cpack -G DEB (in the build folder) makes korvelchat_<version>_<arch>.deb.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "korvelchat")
set(CPACK_PACKAGE_VENDOR "Korvel Chat")
set(CPACK_PACKAGE_CONTACT "Korvel Chat developers <korvelchat@localhost>")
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
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation, pulseaudio | pipewire-pulse")
include(CPack)
