# What "cmake --install build --prefix PREFIX" puts where, and the Debian
# package made of it ("cpack" in the build directory, after
# "cmake --build build --target programs").
#
# The game finds its data from its own executable: PREFIX/bin/torvane looks
# in PREFIX/share/torvane. So these two directories are fixed, whatever
# GNUInstallDirs would choose.
set(TORVANE_INSTALL_BIN bin)
set(TORVANE_INSTALL_DATA share/torvane)

# Everything the installation needs, without the tests and benchmarks; the
# install and package steps build nothing themselves (a package must not
# wait for seventy test programs).
# Manual pages go in compressed, as Debian's policy asks (-n: no time stamp,
# so the package is the same from one build to the next).
set(TORVANE_MAN_PAGES)
foreach(page torvane torvane-server torvane-race)
  set(gz ${CMAKE_BINARY_DIR}/man/${page}.6.gz)
  add_custom_command(OUTPUT ${gz}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/dist/man/${page}.6 > ${gz}
                     DEPENDS ${CMAKE_SOURCE_DIR}/dist/man/${page}.6 VERBATIM)
  list(APPEND TORVANE_MAN_PAGES ${gz})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${TORVANE_MAN_PAGES})
add_custom_target(programs DEPENDS torvane-server torvane-race torvane_data reference_demo man_pages)
if(TORVANE_GAME)
  add_dependencies(programs torvane)
endif()
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# Three packages from three components: "game" (the game and its desktop
# files), "server" (the race server, its service unit and configuration, and
# the window-less race runner: nothing that needs a display) and "data" (the
# data archive and the reference demo in PREFIX/share/torvane, where both
# programs look). Installing without a component installs everything.
install(TARGETS torvane-server torvane-race RUNTIME DESTINATION ${TORVANE_INSTALL_BIN} COMPONENT server)
install(FILES ${CMAKE_BINARY_DIR}/bin/torvane.saf DESTINATION ${TORVANE_INSTALL_DATA} COMPONENT data)
install(FILES tools/server/torvane-server.cfg DESTINATION ${TORVANE_INSTALL_DATA} COMPONENT server)
# The reference demo shows in the Playback Race list and is what
# --timedemo measures.
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/demos DESTINATION ${TORVANE_INSTALL_DATA} COMPONENT data
        FILES_MATCHING PATTERN "*.qxdemo")
if(TORVANE_GAME)
  install(TARGETS torvane RUNTIME DESTINATION ${TORVANE_INSTALL_BIN} COMPONENT game)
  install(FILES dist/${TORVANE_APP_ID}.desktop DESTINATION share/applications COMPONENT game)
  install(FILES dist/${TORVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT game)
  install(FILES ${TORVANE_ICON} DESTINATION share/icons/hicolor/256x256/apps COMPONENT game)
  install(FILES ${CMAKE_BINARY_DIR}/man/torvane.6.gz DESTINATION share/man/man6 COMPONENT game)
endif()
install(FILES ${CMAKE_BINARY_DIR}/man/torvane-server.6.gz ${CMAKE_BINARY_DIR}/man/torvane-race.6.gz
        DESTINATION share/man/man6 COMPONENT server)
# The service unit names the server by its installed path, known only at
# install time (--prefix may differ from the configured prefix).
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/tools/server/torvane-server.service\" unit)
  string(REPLACE \"/usr/bin/torvane-server\" \"\${CMAKE_INSTALL_PREFIX}/${TORVANE_INSTALL_BIN}/torvane-server\" unit \"\${unit}\")
  set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/torvane-server.service\")
  message(STATUS \"Installing: \${path}\")
  file(WRITE \"\${path}\" \"\${unit}\")
" COMPONENT server)

# The Debian packages: torvane, torvane-server and torvane-data. What each
# program needs at run time (objdump -p): the game links libOpenGL.so.0 and
# SDL opens libGL.so.1 for its GLX context, Mesa's drivers are what most
# machines render with; the server and the race runner link the core only
# (ODE, libpng, zlib) and depend on no graphics library. FreeType is only the
# data builder's, at build time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvane)
set(CPACK_PACKAGE_VERSION ${TORVANE_VERSION})
set(CPACK_PACKAGE_CONTACT "Torvane maintainers <maintainers@users.noreply.c-seed-16b900ca.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Each package's description starts with its own summary line (a common
# summary would be put in front of all three).
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(TORVANE_GAME)
  set(CPACK_COMPONENTS_ALL game server data)
else()
  set(CPACK_COMPONENTS_ALL server data)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(TORVANE_DATA_DEPENDENCY "torvane-data (= ${TORVANE_VERSION})")

set(CPACK_DEBIAN_GAME_PACKAGE_NAME torvane)
set(CPACK_DEBIAN_GAME_DESCRIPTION
    "motocross racing simulator\nA physically simulated dirt bike on a deformable track, robot riders, demos,\nonline races and synthesised engine sound.")
set(CPACK_DEBIAN_GAME_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libode8, libsdl2-2.0-0, libpng16-16, zlib1g, libopengl0, libgl1, ${TORVANE_DATA_DEPENDENCY}")
set(CPACK_DEBIAN_GAME_PACKAGE_RECOMMENDS "libgl1-mesa-dri")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME torvane-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION
    "race server for the Torvane motocross simulator\nThe dedicated race server, with its systemd service and commented\nconfiguration, and the window-less race runner. Needs no display.")
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libode8, libpng16-16, zlib1g, ${TORVANE_DATA_DEPENDENCY}")
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)

set(CPACK_DEBIAN_DATA_PACKAGE_NAME torvane-data)
set(CPACK_DEBIAN_DATA_DESCRIPTION
    "data for the Torvane motocross simulator\nTracks, bikes, sounds, fonts and pictures, and the reference demo, shared by\nthe game and the race server.")
set(CPACK_DEBIAN_DATA_PACKAGE_ARCHITECTURE all)
include(CPack)
