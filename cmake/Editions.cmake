# The four editions and what the build makes of each: the program (also the
# name of its desktop entry, icon, man page and Debian package), the name in
# its desktop entry, its data folder (for the man page), the colour of its
# icon and its wordmark picture.
# What the running program shows comes from core/brand/AppBrand; the
# edition tests check that the two agree.
set(ORVANE_EDITIONS orvane brimvolt kelmar palvex)

function(orvane_define_edition id)
  cmake_parse_arguments(ARG "" "PROGRAM;NAME;FOLDER;ACCENT;WORDMARK" "" ${ARGN})
  foreach(field PROGRAM NAME FOLDER ACCENT WORDMARK)
    set(ORVANE_EDITION_${id}_${field} "${ARG_${field}}" PARENT_SCOPE)
  endforeach()
endfunction()

orvane_define_edition(orvane   PROGRAM orvane-ups-monitor NAME "Orvane UPS Monitor" FOLDER OrvaneUpsMonitor
                      ACCENT "#DD000E" WORDMARK OrvaneWordmark)
orvane_define_edition(brimvolt PROGRAM brimvolt           NAME "Brimvolt"           FOLDER Brimvolt
                      ACCENT "#3E61BF" WORDMARK BrimvoltWordmark)
orvane_define_edition(kelmar   PROGRAM kelmar-brimvolt    NAME "Kelmar Brimvolt"    FOLDER KelmarBrimvolt
                      ACCENT "#003D7E" WORDMARK KelmarWordmark)
orvane_define_edition(palvex   PROGRAM palvex-brimvolt    NAME "Palvex Brimvolt"    FOLDER PalvexBrimvolt
                      ACCENT "#4D8CD0" WORDMARK PalvexWordmark)

# The edition of this build. An empty key stands for "no key", which the
# program reads as orvane; any other text must be one of the four names.
if(ORVANE_BRAND_ID STREQUAL "")
  set(ORVANE_EDITION orvane)
elseif(ORVANE_BRAND_ID IN_LIST ORVANE_EDITIONS)
  set(ORVANE_EDITION ${ORVANE_BRAND_ID})
else()
  string(REPLACE ";" ", " names "${ORVANE_EDITIONS}")
  message(FATAL_ERROR "ORVANE_BRAND_ID is \"${ORVANE_BRAND_ID}\", which is not an edition; use one of ${names} "
                      "(or leave it empty for orvane).")
endif()

# A version is compared field by field with the update feed's, so it must be
# dotted numbers; the feed is only ever read over HTTPS. Both end up in a C++
# string literal, which the patterns keep free of quotes and backslashes.
if(NOT ORVANE_APP_VERSION STREQUAL "" AND NOT ORVANE_APP_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "ORVANE_APP_VERSION \"${ORVANE_APP_VERSION}\" is not a version such as 1.2.0.")
endif()
if(NOT ORVANE_UPDATE_FEED_URL STREQUAL "" AND NOT ORVANE_UPDATE_FEED_URL MATCHES "^https://[^\"\\\\ \t]+$")
  message(FATAL_ERROR "ORVANE_UPDATE_FEED_URL \"${ORVANE_UPDATE_FEED_URL}\" is not an https:// address.")
endif()

# orvane_build_info(<target> EDITION <id> [KEY <edition key>] [VERSION <v>] [FEED <url>])
# A one-file library holding what the build compiles into a program: the
# edition key, the program's name, its version and its update feed. The core
# reads them through brand/BuildInfo.h; which library a program links decides
# which edition it is (see orvane_core's link interface).
function(orvane_build_info target)
  cmake_parse_arguments(ARG "" "EDITION;KEY;VERSION;FEED" "" ${ARGN})
  set(ORVANE_INFO_KEY "${ARG_KEY}")
  set(ORVANE_INFO_PROGRAM "${ORVANE_EDITION_${ARG_EDITION}_PROGRAM}")
  set(ORVANE_INFO_VERSION "${ARG_VERSION}")
  set(ORVANE_INFO_FEED "${ARG_FEED}")
  configure_file(${PROJECT_SOURCE_DIR}/core/brand/BuildInfo.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp @ONLY)
  add_library(${target} STATIC ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/core)
  target_link_libraries(${target} PRIVATE orvane_warnings)
endfunction()

# The edition's icon, drawn in its colour and named after its program: sets
# <var> to the file's path.
function(orvane_edition_icon id var)
  set(ORVANE_ICON_ACCENT "${ORVANE_EDITION_${id}_ACCENT}")
  set(icon ${PROJECT_BINARY_DIR}/editions/${id}/${ORVANE_EDITION_${id}_PROGRAM}.svg)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/icon.svg.in ${icon} @ONLY)
  set(${var} ${icon} PARENT_SCOPE)
endfunction()

# orvane_edition_files(<target> EDITION <id>)
# The edition's icon and wordmark as resources of <target>:
# ":/icons/<program>.svg" and ":/wordmarks/<wordmark name>.svg". Only the
# edition's own pictures go into its program. Qt must have been found in the
# calling folder.
function(orvane_edition_files target)
  cmake_parse_arguments(ARG "" "EDITION" "" ${ARGN})
  orvane_edition_icon(${ARG_EDITION} icon)
  get_filename_component(icon_dir ${icon} DIRECTORY)
  qt6_add_resources(${target} "${target}_icon" PREFIX /icons BASE ${icon_dir} FILES ${icon})
  set(wordmarks ${PROJECT_SOURCE_DIR}/packaging/wordmarks)
  qt6_add_resources(${target} "${target}_wordmark" PREFIX /wordmarks BASE ${wordmarks}
                   FILES ${wordmarks}/${ORVANE_EDITION_${ARG_EDITION}_WORDMARK}.svg)
endfunction()
