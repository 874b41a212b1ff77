# The icon, the manifest (common controls 6, per-monitor DPI awareness) and the version
# resource of a Windows program, its numbers from project(VERSION):
#
#   brevant_windows_resources(TARGET DESCRIPTION "what the program is")
#
# The icon is the one the window draws for itself, rendered by the Linux build
# (tools/export_icon.cpp) and handed over in BREVANT_ICON.
set(BREVANT_ICON "" CACHE FILEPATH "The program icon (.ico) the Linux build renders")
set(BREVANT_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR})

# The project's version as `count` numbers joined by `separator`, missing ones as 0:
# Windows and the installer want a fixed number of them (1.2 is 1.2.0.0, or 1.2.0).
function(brevant_version_numbers out count separator)
  string(REPLACE "." ";" numbers "${PROJECT_VERSION}")
  list(LENGTH numbers have)
  while(have LESS count)
    list(APPEND numbers 0)
    math(EXPR have "${have} + 1")
  endwhile()
  list(SUBLIST numbers 0 ${count} numbers)
  string(JOIN "${separator}" joined ${numbers})
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

function(brevant_windows_resources target)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
  if(NOT EXISTS "${BREVANT_ICON}")
    message(FATAL_ERROR "No program icon for ${target}: BREVANT_ICON='${BREVANT_ICON}'. "
                        "It comes from the Linux build (build/packaging/brevant.ico); "
                        "make windows passes it.")
  endif()
  brevant_version_numbers(BREVANT_RES_VERSION_COMMAS 4 ",")
  brevant_version_numbers(BREVANT_RES_VERSION4 4 ".")
  set(BREVANT_RES_NAME ${target})
  set(BREVANT_RES_DESCRIPTION "${ARG_DESCRIPTION}")
  set(BREVANT_RES_ICON "${BREVANT_ICON}")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(BREVANT_RES_MANIFEST ${dir}/${target}.manifest)
  configure_file(${BREVANT_RESOURCES_DIR}/brevant.manifest.in ${BREVANT_RES_MANIFEST} @ONLY)
  configure_file(${BREVANT_RESOURCES_DIR}/resources.rc.in ${dir}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  # A new drawing of the icon or a new manifest makes the resources anew.
  set_source_files_properties(${dir}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${BREVANT_ICON};${BREVANT_RES_MANIFEST}"
    INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR})
endfunction()
