# Install rules: the executable as a desktop application (entry, icons, metainfo) in the usual
# freedesktop places under CMAKE_INSTALL_PREFIX; `cmake --install` honours DESTDIR.
include(GNUInstallDirs)

set(PELLORA_APP_ID "com.pellora.desktop")
set(PELLORA_PACKAGING_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(PELLORA_HICOLOR_DIR "${CMAKE_INSTALL_DATADIR}/icons/hicolor")

install(TARGETS pellora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PELLORA_PACKAGING_DIR}/${PELLORA_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PELLORA_PACKAGING_DIR}/${PELLORA_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${PELLORA_PACKAGING_DIR}/${PELLORA_APP_ID}.svg"
        DESTINATION "${PELLORA_HICOLOR_DIR}/scalable/apps")
# The PNGs draw_icons renders during the build, under the icon theme's size folders.
foreach(icon IN ITEMS "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256")
  string(REPLACE "=" ";" icon "${icon}")
  list(GET icon 0 png)
  list(GET icon 1 size)
  install(FILES "${PROJECT_BINARY_DIR}/host/icons/${png}"
          DESTINATION "${PELLORA_HICOLOR_DIR}/${size}/apps" RENAME "${PELLORA_APP_ID}.png")
endforeach()

# The production flavour installs nothing of the sandbox; the sandbox flavour brings its loopback
# services along once they are built.
if(PELLORA_SERVICES STREQUAL "sandbox" AND TARGET pellora-sandbox)
  install(TARGETS pellora-sandbox RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
