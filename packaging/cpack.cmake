# `cpack -G DEB` in the build folder makes a Debian package of what
# `cmake --install` puts in place. dpkg-shlibdeps finds the libraries the
# programs link; the rest is named here: the Qt platform plugins the window
# needs (libqt6gui6 only recommends them), pkexec, through which the menu
# entry runs the window where it is installed, and libcurl, which the update
# check loads when it runs.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME salvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
set(CPACK_PACKAGE_VENDOR "${SALVIK_VENDOR}")
set(CPACK_PACKAGE_CONTACT "Salvik developers <dev@salvik.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "undelete and wipe files on FAT, exFAT and NTFS volumes")
set(CPACK_PACKAGE_DESCRIPTION
  "Salvik finds files and folders deleted from FAT12, FAT16, FAT32, exFAT and\n\
NTFS volumes, read raw from block devices, volume image files or the\n\
partitions of whole-disk images, recovers them into a folder you choose, and\n\
can wipe them. Each found item tells whether its clusters are still free.\n\
It comes as a desktop window (salvik) and a console program (salvik-cli).")
if(SALVIK_HOMEPAGE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${SALVIK_HOMEPAGE_URL}")
endif()
# The Debian revision: the package's own changes over the upstream version,
# as packaging/changelog records them (its newest entry is VERSION-REVISION).
set(SALVIK_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the package (packaging/changelog's newest entry)")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SALVIK_DEBIAN_REVISION})
set(CPACK_STRIP_FILES ON)
# The desktop entry and the polkit policy name the program by its installed
# path: the package installs where the build was configured to (use
# -DCMAKE_INSTALL_PREFIX=/usr, where polkit looks for its policies).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec, libcurl4")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
