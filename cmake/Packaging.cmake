# The Linux install and its Debian package: the programs in bin/, the desktop
# entry, the icons of the hicolor theme, the AppStream metainfo and the
# schema of qumo-upload's JSON lines. The app
# and tools folders install their own programs; this adds the command-line
# uploader and the rest, so it is included after every folder that defines a
# program.
#
# `cmake --build <build> --target qumo-deb` builds what the package holds and
# writes the .deb into <build>/package/.

install(TARGETS qumo-upload)
# The schema of qumo-upload --json's lines, for scripts that check them.
install(FILES "${PROJECT_SOURCE_DIR}/upload/qumo-upload-events.schema.json"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/qumo-uploader")

set(QUMO_LINUX_DATA "${PROJECT_SOURCE_DIR}/app/linux")
set(QUMO_APPSTREAM_ID com.qumo.FirmwareUploader)
install(FILES "${QUMO_LINUX_DATA}/qumo-uploader.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(DIRECTORY "${QUMO_LINUX_DATA}/icons/" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")

# SOURCE_DATE_EPOCH, when set, fixes the date for a reproducible build.
string(TIMESTAMP QUMO_RELEASE_DATE "%Y-%m-%d" UTC)
set(metainfo "${CMAKE_BINARY_DIR}/${QUMO_APPSTREAM_ID}.metainfo.xml")
configure_file("${QUMO_LINUX_DATA}/${QUMO_APPSTREAM_ID}.metainfo.xml.in" "${metainfo}" @ONLY)
install(FILES "${metainfo}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qumo-uploader)
set(CPACK_PACKAGE_VENDOR Qumo)
set(CPACK_PACKAGE_CONTACT "Qumo Firmware Uploader developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Uploads a firmware file to a device's bootloader over a serial port")
set(CPACK_PACKAGE_DESCRIPTION
    "The uploader window checks a firmware file of hexadecimal records, asks the device for its version, "
    "and sends the records one at a time, each acknowledged by the device.\n"
    "qumo-upload does the same from the command line, to several devices at once if need be.\n"
    "qumo-bootloader plays a device's bootloader on a pseudo-terminal, for trying an upload without hardware.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# qumo-uploader_1.7_amd64.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# The libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's face, MS Sans Serif; without it the window uses a scalable sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-wine)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)

add_custom_target(qumo-deb
    COMMAND "${CMAKE_CPACK_COMMAND}" --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Writing the Debian package into ${CPACK_PACKAGE_DIRECTORY}"
    VERBATIM USES_TERMINAL)
add_dependencies(qumo-deb Qumo-uploader qumo-bootloader qumo-upload)
