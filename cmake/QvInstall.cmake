# The install layout. The programs and their resources live together in one program folder,
# <prefix>/lib/quorvane, which the updater replaces as a whole; <prefix>/bin holds links to the
# programs a user starts. The desktop entry, the icons of the hicolor theme and the AppStream
# metainfo go to the usual places under <prefix>/share. CPack makes a Debian package of it.
include(GNUInstallDirs)

set(QV_APP_ID "com.brenmoor.quorvane")
set(QV_AUTHORS "Brenmoor Distribution Corp")
set(QV_SUMMARY "Desktop chat client for VORA models")
set(QV_INSTALL_APPDIR "${CMAKE_INSTALL_LIBDIR}/quorvane")

# The seven programs, those that this tree builds.
set(QV_PROGRAMS quorvane quorvane-launcher quorvane-pair quorvane-terminal qv-agent-runner qv-agent-worker quorvane-tools)
set(QV_HELPERS quorvane-web-fetch)
set(QV_INSTALLED_PROGRAMS)
foreach(p ${QV_PROGRAMS} ${QV_HELPERS})
  if(TARGET ${p})
    install(TARGETS ${p} RUNTIME DESTINATION ${QV_INSTALL_APPDIR})
    list(APPEND QV_INSTALLED_PROGRAMS ${p})
  endif()
endforeach()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/app/resources/ DESTINATION ${QV_INSTALL_APPDIR}/resources)
# The gateway plugin folder with what this tree owns of it: the tool executor the plugin starts
# and its web fetch helper. The plugin's manifest and scripts belong to the gateway and are
# added by whoever installs the gateway.
foreach(p quorvane-tools quorvane-web-fetch)
  if(TARGET ${p})
    install(TARGETS ${p} RUNTIME DESTINATION ${QV_INSTALL_APPDIR}/resources/vora-plugin)
  endif()
endforeach()

# Links in bin to the programs a user starts by name.
foreach(p quorvane quorvane-terminal quorvane-pair qv-agent-runner)
  if(TARGET ${p})
    install(CODE "
      set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(MAKE_DIRECTORY \"\${dir}\")
      file(REMOVE \"\${dir}/${p}\")
      file(CREATE_LINK \"../${QV_INSTALL_APPDIR}/${p}\" \"\${dir}/${p}\" SYMBOLIC)
      message(STATUS \"Installing: \${dir}/${p} -> ../${QV_INSTALL_APPDIR}/${p}\")")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/app/install/com.brenmoor.quorvane.desktop.in ${CMAKE_BINARY_DIR}/install/${QV_APP_ID}.desktop @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/app/install/com.brenmoor.quorvane.metainfo.xml.in ${CMAKE_BINARY_DIR}/install/${QV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/${QV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/install/${QV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(icon "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" parts ${icon})
  list(GET parts 0 size)
  list(GET parts 1 file)
  install(FILES ${CMAKE_SOURCE_DIR}/app/resources/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${QV_APP_ID}.png)
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quorvane")
# Debian sorts a pre-release below its release only when it follows a tilde.
string(REPLACE "-" "~" CPACK_PACKAGE_VERSION "${QV_APP_VERSION}")
set(CPACK_PACKAGE_VENDOR "${QV_AUTHORS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${QV_SUMMARY}")
set(CPACK_PACKAGE_CONTACT "${QV_AUTHORS}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
