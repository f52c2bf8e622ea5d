# Read by cpack when it makes a package (CPACK_PROJECT_CONFIG_FILE).
if(CPACK_GENERATOR STREQUAL "DEB")
    # Without dpkg-shlibdeps cpack would only note that the package "will have
    # no dependencies": one that installs and then cannot start.
    find_program(_korvel_shlibdeps dpkg-shlibdeps)
    find_program(_korvel_file file)
    if(NOT _korvel_shlibdeps OR NOT _korvel_file)
        message(FATAL_ERROR
            "The Debian package needs dpkg-shlibdeps and file to name the libraries it "
            "depends on (Debian packages dpkg-dev and file); scripts/package installs them.")
    endif()
endif()
