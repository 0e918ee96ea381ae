# What `cmake --install` and the Debian package put in place, included from
# fichavista/CMakeLists.txt. Everything is installed under one id, the
# program's own, which names the desktop entry, the metainfo and the icon.
include(GNUInstallDirs)
set(FICHAVISTA_APP_ID org.fichavista.Fichavista)
set(FICHAVISTA_DATA ${PROJECT_SOURCE_DIR}/data)
# Debian looks for the copyright and changelog under the package's name.
set(FICHAVISTA_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/fichavista)
set(FICHAVISTA_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${FICHAVISTA_GENERATED})
find_program(FICHAVISTA_GZIP gzip REQUIRED)
find_program(FICHAVISTA_RSVG_CONVERT rsvg-convert REQUIRED)

# Debian wants gzip -9, and -n keeps the package reproducible.
function(fichavista_gzip input output)
  execute_process(COMMAND ${FICHAVISTA_GZIP} -9nc ${input}
    OUTPUT_FILE ${output} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${input}: ${failed}")
  endif()
endfunction()

install(TARGETS fichavista RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${FICHAVISTA_DATA}/${FICHAVISTA_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The metainfo names the homepage, and its screenshots (data/screenshots/,
# made by scripts/screenshots) as published there.
configure_file(${FICHAVISTA_DATA}/${FICHAVISTA_APP_ID}.metainfo.xml
  ${CMAKE_CURRENT_BINARY_DIR}/${FICHAVISTA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${FICHAVISTA_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The launcher icon: the SVG, and the PNG sizes rendered from it for
# desktops and docks that do not scale it themselves.
set(icon_svg ${FICHAVISTA_DATA}/${FICHAVISTA_APP_ID}.svg)
install(FILES ${icon_svg}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
set(icon_files)
foreach(size 16 24 32 48 64 128 256 512)
  set(icon ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/${FICHAVISTA_APP_ID}.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${FICHAVISTA_RSVG_CONVERT} -w ${size} -h ${size} -o ${icon} ${icon_svg}
    DEPENDS ${icon_svg}
    COMMENT "Icono ${size}x${size}")
  install(FILES ${icon}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  list(APPEND icon_files ${icon})
endforeach()
add_custom_target(fichavista_icons ALL DEPENDS ${icon_files})

# NEWS, newest release first: each starts with "VERSION (YYYY-MM-DD)".
# Read here for the manual's date and turned into the Debian changelog.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/man/fichavista.1 ${PROJECT_SOURCE_DIR}/man/es/fichavista.1)
file(READ ${PROJECT_SOURCE_DIR}/NEWS news)
# Lines one by one, without CMake's list separator getting in the way.
string(REPLACE ";" "<semicolon>" news "${news}")
string(REPLACE "\n" ";" news_lines "${news}")

set(release_regex "^([0-9]+(\\.[0-9]+)*) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)

# "Wed, 23 Dec 2026 00:00:00 +0000": Sakamoto's weekday of a date.
function(fichavista_rfc2822 year month day out)
  math(EXPR m "${month} - 1")
  list(GET month_offsets ${m} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR w "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  list(GET weekday_names ${w} weekday)
  list(GET month_names ${m} month_name)
  set(${out} "${weekday}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

set(changelog "")
set(entry_trailer "")
set(FICHAVISTA_RELEASE_VERSION "")
foreach(line IN LISTS news_lines)
  string(REPLACE "<semicolon>" ";" line "${line}")
  if(line MATCHES "${release_regex}")
    set(version ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(month ${CMAKE_MATCH_4})
    set(day ${CMAKE_MATCH_5})
    if(NOT FICHAVISTA_RELEASE_VERSION)
      set(FICHAVISTA_RELEASE_VERSION ${version})
      set(FICHAVISTA_RELEASE_DATE ${year}-${month}-${day})
    endif()
    string(APPEND changelog "${entry_trailer}fichavista (${version}) unstable; urgency=medium\n\n")
    string(REGEX REPLACE "^0" "" month "${month}")
    string(REGEX REPLACE "^0" "" day "${day}")
    fichavista_rfc2822(${year} ${month} ${day} date)
    set(entry_trailer "\n -- ${FICHAVISTA_MAINTAINER}  ${date}\n\n")
  elseif(entry_trailer AND NOT line MATCHES "^-*$" AND NOT line MATCHES "^[ \t]*$")
    string(APPEND changelog "  ${line}\n")
  endif()
endforeach()
if(NOT FICHAVISTA_RELEASE_VERSION)
  message(FATAL_ERROR "NEWS names no release (a line \"VERSION (YYYY-MM-DD)\")")
endif()
string(REGEX REPLACE "\n\n$" "\n" changelog "${changelog}${entry_trailer}")
file(WRITE ${FICHAVISTA_GENERATED}/changelog "${changelog}")
fichavista_gzip(${FICHAVISTA_GENERATED}/changelog ${FICHAVISTA_GENERATED}/changelog.gz)

# The copyright file in Debian's machine-readable format, from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
set(holder "")
set(license_text "")
foreach(line IN LISTS license_lines)
  if(NOT holder)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holder ${CMAKE_MATCH_1})
    endif()
  elseif(line STREQUAL "")
    string(APPEND license_text " .\n")
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" license_text "${license_text}")
file(WRITE ${FICHAVISTA_GENERATED}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Fichavista
Upstream-Contact: ${FICHAVISTA_MAINTAINER}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
${license_text}")

install(FILES ${FICHAVISTA_GENERATED}/copyright ${FICHAVISTA_GENERATED}/changelog.gz
  DESTINATION ${FICHAVISTA_DOCDIR})

# The manual, English and Spanish, dated by the newest release.
foreach(lang en es)
  if(lang STREQUAL en)
    set(source ${PROJECT_SOURCE_DIR}/man/fichavista.1)
    set(mandir ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    set(source ${PROJECT_SOURCE_DIR}/man/${lang}/fichavista.1)
    set(mandir ${CMAKE_INSTALL_MANDIR}/${lang}/man1)
  endif()
  set(page ${FICHAVISTA_GENERATED}/man/${lang}/fichavista.1)
  set(VERSION ${PROJECT_VERSION})
  set(DATE ${FICHAVISTA_RELEASE_DATE})
  configure_file(${source} ${page} @ONLY)
  fichavista_gzip(${page} ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${mandir})
endforeach()
