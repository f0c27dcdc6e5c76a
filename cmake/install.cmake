# What `cmake --install` puts in place, and the Debian package built from it
# (`cpack -G DEB`, see scripts/package.sh):
#   bin/                  kbx, tramik
#   lib/                  libkbxhost, libkbxboard with their SONAME links,
#                         pkgconfig/kbxhost.pc and kbxboard.pc, cmake/kbxhost/
#   include/              kbxhost.h, kbxboard.h
#   include/kbx/          the layers' headers that kbxhost.h combines
#   share/tramik/         the simulated board's images, an example udev rule
#   share/applications/, share/icons/, share/metainfo/, share/man/man1/,
#   share/doc/tramik/     the desktop entry, icon, AppStream metainfo, man
#                         pages, copyright and changelog
# Every path is relative to the prefix, so an install under another prefix
# (`cmake --install build --prefix ~/.local`) works as it stands.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(kbx_datadir ${CMAKE_INSTALL_DATADIR}/tramik)
set(kbx_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/kbxhost)

# ---- programs and libraries ----
# The programs find the libraries through a run path relative to themselves.
file(RELATIVE_PATH kbx_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(kbx_programs kbx)
if(KBX_BUILD_GUI)
  list(APPEND kbx_programs tramik)
endif()
set_target_properties(${kbx_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${kbx_bin_to_lib}")
install(TARGETS ${kbx_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# kbx_headers carries the include folder to whoever links the libraries; in
# the CMake package it is kbxhost::headers.
set_target_properties(kbx_headers PROPERTIES EXPORT_NAME headers)
install(TARGETS kbxhost kbxboard kbx_headers EXPORT kbxhostTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/kbxhost.h ${CMAKE_SOURCE_DIR}/include/kbxboard.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The layers' public headers only: their *_layer.h stay inside the library.
get_property(kbx_layer_headers GLOBAL PROPERTY KBX_LAYER_HEADERS)
install(FILES ${kbx_layer_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kbx)

# ---- find_package(kbxhost): kbxhost::kbxhost and kbxhost::kbxboard ----
install(EXPORT kbxhostTargets NAMESPACE kbxhost:: DESTINATION ${kbx_cmakedir})
file(WRITE ${CMAKE_BINARY_DIR}/kbxhostConfig.cmake
  "# kbxhost::kbxhost, the host library for the KBX board, and kbxhost::kbxboard,\n"
  "# the simulated board; both carry the include folder of kbxhost.h and kbxboard.h.\n"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/kbxhostTargets.cmake\")\n")
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kbxhostConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/kbxhostConfig.cmake ${CMAKE_BINARY_DIR}/kbxhostConfigVersion.cmake
  DESTINATION ${kbx_cmakedir})

# ---- pkg-config: the prefix is found from the file's own folder ----
file(RELATIVE_PATH kbx_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" kbx_pc_to_prefix "${kbx_pc_to_prefix}")
foreach(lib IN ITEMS kbxhost kbxboard)
  if(lib STREQUAL kbxhost)
    set(what "Host library for the KBX DSP board on the PC printer port")
    set(requires "")
  else()
    set(what "The simulated KBX board behind the host library's port I/O")
    set(requires "Requires: kbxhost\n")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/${lib}.pc
    "prefix=\${pcfiledir}/${kbx_pc_to_prefix}\n"
    "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
    "includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n\n"
    "Name: ${lib}\n"
    "Description: ${what}\n"
    "Version: ${PROJECT_VERSION}\n"
    "${requires}"
    "Libs: -L\${libdir} -l${lib}\n"
    "Cflags: -I\${includedir}\n")
  install(FILES ${CMAKE_BINARY_DIR}/${lib}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# ---- data ----
# The udev rule is an example to copy into /etc/udev/rules.d: which group gets
# the port is the machine owner's choice, not the package's.
install(FILES ${CMAKE_SOURCE_DIR}/images/V7X.KBX ${CMAKE_SOURCE_DIR}/images/KBXTRM.KBX
              ${CMAKE_SOURCE_DIR}/images/FIRDEMO.KBX ${CMAKE_SOURCE_DIR}/data/60-kbx-parport.rules
  DESTINATION ${kbx_datadir})
if(KBX_BUILD_GUI)
  install(FILES ${CMAKE_SOURCE_DIR}/data/tramik.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/data/tramik.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${CMAKE_SOURCE_DIR}/data/io.github.tramik.Tramik.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

# Man pages go in compressed, as Debian wants them.
find_program(KBX_GZIP gzip REQUIRED)
set(kbx_man_pages)
foreach(page IN ITEMS kbx.1 tramik.1)
  set(copy ${CMAKE_BINARY_DIR}/man/${page})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/data/${page} ${copy}
    COMMAND ${KBX_GZIP} -9nf ${copy}
    DEPENDS ${CMAKE_SOURCE_DIR}/data/${page}
    COMMENT "Compressing the man page ${page}"
    VERBATIM)
  list(APPEND kbx_man_pages ${copy}.gz)
endforeach()
add_custom_target(kbx_man_pages ALL DEPENDS ${kbx_man_pages})
install(FILES ${kbx_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence, also as the package's copyright file, and the changelog a
# Debian package carries (its entry goes with the metainfo's <release>).
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
set(KBX_PACKAGE_MAINTAINER "the tramik developers <tramik@users.noreply.github.com>"
    CACHE STRING "Maintainer of the Debian package, as \"name <address>\"")
file(WRITE ${CMAKE_BINARY_DIR}/doc/changelog
  "tramik (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * kbx and tramik, libkbxhost and libkbxboard, installed and packaged.\n\n"
  " -- ${KBX_PACKAGE_MAINTAINER}  Thu, 24 Dec 2026 00:00:00 +0000\n")
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${KBX_GZIP} -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(kbx_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tramik)
set(CPACK_PACKAGE_VENDOR "the tramik developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "signal scope for the KBX DSP board on the printer port")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KBX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# (CPack puts the summary in front as the synopsis line)
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tramik boots the resident kernel of the KBX DSP board, loads its target\n"
  "scope program and draws the samples it captures over a graticule. kbx, a\n"
  "command-line tool, resets the board, reads and writes its memory, converts,\n"
  "boots and loads images and captures buffers to files. A simulated board\n"
  "is the default, so no board is needed to try either. The host library\n"
  "libkbxhost and the simulated board libkbxboard come with their C headers,\n"
  "pkg-config files and a CMake package. Licence: MIT.")
# Dependencies from the binaries; the package's own libraries get a shlibs file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The libraries in /usr/lib: the loader's cache follows through dpkg's trigger.
file(WRITE ${CMAKE_BINARY_DIR}/deb/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
