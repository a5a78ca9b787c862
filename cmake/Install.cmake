# Installing the Linux build: `cmake --install` puts the program in bin/, its manual page in man6/,
# what XScreenSaver needs to list it, and the maker of programs carrying a user's own video
# (`moviesaver-make`) with the prebuilt programs it fills in (prefix and DESTDIR honoured);
# `cpack -G DEB` in the build folder makes a Debian package.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
# Before any install rule: the folders below are named by it (an empty one would be the root).
include(GNUInstallDirs)

# The prebuilt Windows programs the maker fills in: cross-built here into windows-32/ and
# windows-64/ where the mingw-w64 compilers are found, or taken from the cross-build folders named
# in MOVIESAVER_WINDOWS_BUILDS (32-bit first, then 64-bit; "none" for no Windows programs).
set(MOVIESAVER_WINDOWS_BUILDS "" CACHE STRING
    "Cross-build folders holding the prebuilt Windows programs (32-bit;64-bit), empty to build them here, none for none")
set(windows_templates)
if(MOVIESAVER_WINDOWS_BUILDS STREQUAL "")
  # The inner build cannot share the outer make's job slots, so it is given its own.
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  find_program(MOVIESAVER_MINGW32 i686-w64-mingw32-g++)
  find_program(MOVIESAVER_MINGW64 x86_64-w64-mingw32-g++)
  foreach(bits 32 64)
    if(bits EQUAL 32)
      set(toolchain i686-w64-mingw32)
      set(compiler ${MOVIESAVER_MINGW32})
    else()
      set(toolchain x86_64-w64-mingw32)
      set(compiler ${MOVIESAVER_MINGW64})
    endif()
    if(NOT compiler)
      continue()
    endif()
    set(folder ${CMAKE_BINARY_DIR}/windows-${bits})
    set(template ${CMAKE_BINARY_DIR}/moviesaver-template-${bits}.exe)
    # The cross-build knows its own dependencies, so it runs every time and does only what changed.
    add_custom_target(moviesaver-template-${bits} ALL
      COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${folder} --toolchain ${CMAKE_SOURCE_DIR}/cmake/${toolchain}.cmake
              -DCMAKE_BUILD_TYPE=Release > ${folder}.log
      COMMAND ${CMAKE_COMMAND} --build ${folder} --target moviesaver-template --parallel ${cores} >> ${folder}.log
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${folder}/moviesaver-template.exe ${template}
      BYPRODUCTS ${template}
      COMMENT "Cross-building the ${bits}-bit Windows program without a movie (log: ${folder}.log)")
    list(APPEND windows_templates ${template})
  endforeach()
elseif(NOT MOVIESAVER_WINDOWS_BUILDS STREQUAL "none")
  list(GET MOVIESAVER_WINDOWS_BUILDS 0 win32)
  list(GET MOVIESAVER_WINDOWS_BUILDS 1 win64)
  foreach(bits 32 64)
    set(folder ${win${bits}})
    # Renamed when it is installed (below); OPTIONAL, so that a missing one only leaves it out.
    install(FILES ${folder}/moviesaver-template.exe DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/moviesaver
            RENAME moviesaver-template-${bits}.exe OPTIONAL)
  endforeach()
endif()

if(PROJECT_VERSION)
  set(MOVIESAVER_VERSION ${PROJECT_VERSION})
else()
  set(MOVIESAVER_VERSION 1.0.0)
endif()

# The maker: its scripts and the programs without a movie in libexec/moviesaver/, the command
# moviesaver-make in bin/ (a link to its launcher, which finds the rest beside itself), and its
# manual page.
set(maker_dir ${CMAKE_INSTALL_LIBEXECDIR}/moviesaver)
# The scripts that start with #! are run as programs, so they are installed as programs; the
# try-out of a made program (--preview) comes along with its virtual display.
set(maker_scripts scripts/moviesaver-make maker/moviesaver_make.py maker/make_saver.py
    maker/convert_video.py maker/mpeg_mux.py maker/check_movie.py maker/fill_program.py
    maker/children.py maker/ending.py maker/seam.py scripts/preview.py scripts/virtual_display.py)
foreach(script IN LISTS maker_scripts)
  file(READ ${CMAKE_SOURCE_DIR}/${script} start LIMIT 2 HEX)
  if(start STREQUAL "2321")
    install(PROGRAMS ${CMAKE_SOURCE_DIR}/${script} DESTINATION ${maker_dir})
  else()
    install(FILES ${CMAKE_SOURCE_DIR}/${script} DESTINATION ${maker_dir})
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${maker_scripts})
install(TARGETS moviesaver-template RUNTIME DESTINATION ${maker_dir})
# The player is the installed program without a movie (stripped where the install strips, as the
# package's is) with the movie put in, the way moviesaver-make makes a user's.
install(CODE "
  set(template \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${maker_dir}/moviesaver-template\")
  set(player \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/moviesaver\")
  message(STATUS \"Installing: \${player}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  execute_process(COMMAND ${MOVIESAVER_PYTHON3} ${FILL_PROGRAM} \"\${template}\" ${MOVIESAVER_MOVIE} \"\${player}\"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"Could not put the movie into \${player}\")
  endif()
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${player}\")
")
if(windows_templates)
  install(PROGRAMS ${windows_templates} DESTINATION ${maker_dir} OPTIONAL)
endif()
file(RELATIVE_PATH maker_link /${CMAKE_INSTALL_BINDIR} /${maker_dir}/moviesaver-make)
file(CREATE_LINK ${maker_link} ${CMAKE_BINARY_DIR}/moviesaver-make SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/moviesaver-make DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual pages, compressed as Debian installs them. They name where the maker's programs are,
# so they are filled in when installing, under the prefix of that install (a package's, /usr, is
# not the build's).
install(CODE "
  set(MOVIESAVER_VERSION ${MOVIESAVER_VERSION})
  set(MOVIESAVER_MAKER_DIR \"\${CMAKE_INSTALL_PREFIX}/${maker_dir}\")
  foreach(page moviesaver.6 moviesaver-make.1)
    string(REGEX MATCH \"[0-9]$\" section \${page})
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man\${section}/\${page}\")
    message(STATUS \"Installing: \${installed}.gz\")
    configure_file(${CMAKE_SOURCE_DIR}/packaging/\${page}.in \"\${installed}\" @ONLY)
    execute_process(COMMAND gzip -9 -n -f \"\${installed}\" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"Could not compress the manual page \${installed}: gzip \${status}\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${installed}.gz\")
  endforeach()
")

# What Debian asks of every package: the copyright, and the changelog compressed.
execute_process(COMMAND gzip -9 -n -c INPUT_FILE ${CMAKE_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "Could not compress the changelog: gzip ${gzip_status}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/changelog)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
# Staged through DESTDIR, so that what is filled in when installing (the manual pages) sees the
# package's prefix rather than the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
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
# The libraries it links (Xlib's and Wayland's client library among them) come from dpkg-shlibdeps. The GStreamer plugins it loads at run time
# are not linked, so they are named here: playbin, the format finders, videoconvert and
# videoscale (base); the MPEG program-stream demuxer and MPEG video parser (bad); the MPEG audio
# parser, the MP2 decoder mpg123audiodec and pulsesink (good); the MPEG-1 video decoder mpeg2dec
# (ugly); ximagesink (x), for X servers that cannot stretch pictures themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly, gstreamer1.0-x, fonts-dejavu-core | fonts-dejavu")
# moviesaver-make is a Python script that needs ffmpeg to convert a video; the player does not, so
# ffmpeg is only recommended, and moviesaver-make says how to get it when it is missing.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, python3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, ffmpeg")
# moviesaver-make --preview tries a made program out on a private virtual display with a silent
# sound server, and says what to install when these are missing.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb, python3-xlib, pulseaudio, pulseaudio-utils")
include(CPack)
