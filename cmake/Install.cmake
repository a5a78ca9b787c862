# Installing the Linux build: `cmake --install` puts the program in bin/, its manual page in man6/
# and what XScreenSaver needs to list it (prefix and DESTDIR honoured); `cpack -G DEB` in the build
# folder makes a Debian package.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

include(GNUInstallDirs)

if(PROJECT_VERSION)
  set(MOVIESAVER_VERSION ${PROJECT_VERSION})
else()
  set(MOVIESAVER_VERSION 1.0.0)
endif()

# The manual page, compressed as Debian installs them.
configure_file(${CMAKE_SOURCE_DIR}/packaging/moviesaver.6.in ${CMAKE_BINARY_DIR}/moviesaver.6 @ONLY)
execute_process(COMMAND gzip -9 -n -c INPUT_FILE ${CMAKE_BINARY_DIR}/moviesaver.6
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/moviesaver.6.gz RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "Could not compress the manual page: gzip ${gzip_status}")
endif()

install(TARGETS moviesaver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/moviesaver.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# Where XScreenSaver finds its savers and their settings: the program under the hosts' folder (a
# link to the one in bin/, which carries the movie) and a description that lists it with its one
# option.
file(CREATE_LINK ../../${CMAKE_INSTALL_BINDIR}/moviesaver ${CMAKE_BINARY_DIR}/xscreensaver-moviesaver SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/xscreensaver-moviesaver DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver
        RENAME moviesaver)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/moviesaver.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moviesaver)
set(CPACK_PACKAGE_VERSION ${MOVIESAVER_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen looping movie player that behaves like a screensaver")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "moviesaver maintainers <maintainers@moviesaver.invalid>"
    CACHE STRING "The Debian package's Maintainer field")
# CPack puts the summary above it as the first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "moviesaver covers the screen with a black window, hides the pointer
and plays the movie it carries inside itself, with sound, in a panel
that fills the middle three quarters of the screen, starting it again
each time it ends. The first key, mouse button or large pointer
movement ends it.")
# The libraries it links come from dpkg-shlibdeps. The GStreamer plugins it loads at run time
# are not linked, so they are named here: playbin, the format finders, videoconvert and
# videoscale (base); the MPEG program-stream demuxer and MPEG video parser (bad); the MPEG audio
# parser, the MP2 decoder mpg123audiodec and pulsesink (good); the MPEG-1 video decoder mpeg2dec
# (ugly); ximagesink (x), for X servers that cannot stretch pictures themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-x, fonts-dejavu-core | fonts-dejavu")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
include(CPack)
