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

# The changelog's newest entry is this version's, and its date is the
# release date that software centres show.
set(changelog "${QUMO_LINUX_DATA}/changelog")
file(STRINGS "${changelog}" newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^qumo-uploader \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "${changelog} begins with no entry for version ${PROJECT_VERSION}: ${newest_entry}")
endif()
file(STRINGS "${changelog}" newest_signature REGEX "^ -- " LIMIT_COUNT 1)
if(NOT newest_signature MATCHES ", ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "${changelog}: no date in its newest entry's signature: ${newest_signature}")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
if(month EQUAL -1)
    message(FATAL_ERROR "${changelog}: no month ${CMAKE_MATCH_2} in its newest entry's date")
endif()
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
if(month LESS 10)
    string(PREPEND month 0)
endif()
if(day LESS 10)
    string(PREPEND day 0)
endif()
set(QUMO_RELEASE_DATE "${year}-${month}-${day}")
set(metainfo "${CMAKE_BINARY_DIR}/${QUMO_APPSTREAM_ID}.metainfo.xml")
configure_file("${QUMO_LINUX_DATA}/${QUMO_APPSTREAM_ID}.metainfo.xml.in" "${metainfo}" @ONLY)
install(FILES "${metainfo}" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# What Debian asks of a package's documentation: its copyright file as it
# is, its changelog compressed, and a manual page for every program.
set(doc_folder "${CMAKE_INSTALL_DATADIR}/doc/qumo-uploader")
install(FILES "${QUMO_LINUX_DATA}/copyright" DESTINATION "${doc_folder}")
set(man_folder "${CMAKE_BINARY_DIR}/man")
set(compressed_changelog "${man_folder}/changelog.gz")
# The pages of the two command-line programs are made from their own --help,
# so that they say what the programs do; the window's is written by hand.
find_program(QUMO_HELP2MAN help2man)
# Dated as the version is, not as the build.
execute_process(COMMAND date -u -d "${QUMO_RELEASE_DATE}" +%s OUTPUT_VARIABLE release_epoch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(man_pages "${man_folder}/qumo-uploader.1.gz")
add_custom_command(OUTPUT "${man_folder}/qumo-uploader.1.gz"
    COMMAND gzip -9n -c "${QUMO_LINUX_DATA}/qumo-uploader.1" > "${man_folder}/qumo-uploader.1.gz"
    DEPENDS "${QUMO_LINUX_DATA}/qumo-uploader.1" VERBATIM)
add_custom_command(OUTPUT "${compressed_changelog}"
    COMMAND gzip -9n -c "${changelog}" > "${compressed_changelog}"
    DEPENDS "${changelog}" VERBATIM)
foreach(program qumo-upload qumo-bootloader)
    set(page "${man_folder}/${program}.1")
    if(program STREQUAL qumo-upload)
        set(name "upload a firmware file to devices' bootloaders over serial ports")
        set(version_option)
    else()
        # Its --version is the simulated device's firmware version.
        set(name "play a device's bootloader on a pseudo-terminal")
        set(version_option "--version-string=${PROJECT_VERSION}")
    endif()
    # Run by its bare name, so that its usage line names it so.
    add_custom_command(OUTPUT "${page}.gz"
        COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}"
                "SOURCE_DATE_EPOCH=${release_epoch}"
                "${QUMO_HELP2MAN}" --no-info --section=1 "--name=${name}" ${version_option}
                --output=${page} ${program}
        COMMAND gzip -9nf "${page}"
        DEPENDS ${program} VERBATIM)
    list(APPEND man_pages "${page}.gz")
endforeach()
# Built with everything where help2man is there, so that the package that
# CPack makes from a plain build has its manual pages and changelog.
if(QUMO_HELP2MAN)
    set(doc_in_all ALL)
endif()
add_custom_target(qumo-doc ${doc_in_all} DEPENDS ${man_pages} "${compressed_changelog}")
if(NOT QUMO_HELP2MAN)
    add_custom_command(TARGET qumo-doc PRE_BUILD
        COMMAND ${CMAKE_COMMAND} -E echo "The manual pages are made by help2man: install it (apt-get install help2man)"
        COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
file(MAKE_DIRECTORY "${man_folder}")
install(FILES ${man_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" OPTIONAL)
install(FILES "${compressed_changelog}" DESTINATION "${doc_folder}" OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qumo-uploader)
set(CPACK_PACKAGE_VENDOR Qumo)
# No address of the project's own yet: one under the reserved .invalid domain.
set(CPACK_PACKAGE_CONTACT "Qumo Firmware Uploader developers <developers@qumo.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Uploads a firmware file to a device's bootloader over a serial port")
# Lines under 80 columns, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
    "The uploader window checks a firmware file of hexadecimal records, asks\n"
    "the device for its version, and sends the records one at a time, each\n"
    "acknowledged by the device.\n"
    ".\n"
    "qumo-upload does the same from the command line, to several devices at\n"
    "once if need be. qumo-bootloader plays a device's bootloader on a\n"
    "pseudo-terminal, for trying an upload without hardware.")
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
add_dependencies(qumo-deb Qumo-uploader qumo-bootloader qumo-upload qumo-doc)
