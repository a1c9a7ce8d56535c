# Refuses includes that point up the layers:
#   cmake -DSOURCE_DIR=<folder holding src/> [-DSTAMP=<file>] -P CheckLayers.cmake
#
# src/app may include everything but src/cli. The screens (src/ui and
# src/features/*/ui) may include the screens, features and core; the feature
# logic and src/cli only features and core; core only core. Inside core each
# area sits on a layer and includes only its own area and lower layers; areas
# on one layer (written "a|b") stay apart. A new area of core is refused until
# it is given its place here.

set(QUILLORA_CORE_LAYERS
  "text"
  "codec"
  "platform"
  "crypto"
  "compression|integrity"
  "storage"
  "trust"
  "settings"
  "streaming|beacon"
  "content"
  "modes"
  "unlock|formats")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers: SOURCE_DIR is not set")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)

# Area name -> layer index.
set(_index 0)
foreach(_layer IN LISTS QUILLORA_CORE_LAYERS)
  string(REPLACE "|" ";" _areas "${_layer}")
  foreach(_area IN LISTS _areas)
    set(_rank_${_area} ${_index})
  endforeach()
  math(EXPR _index "${_index} + 1")
endforeach()

# The unit of a path relative to src/: core/<area>, features, screens, app, cli.
function(_unit_of rel out)
  if(rel MATCHES "^core/([^/]+)/")
    set(${out} "core/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(rel MATCHES "^core/")
    set(${out} "core/" PARENT_SCOPE)
  elseif(rel MATCHES "^features/[^/]+/ui/" OR rel MATCHES "^ui/")
    set(${out} "screens" PARENT_SCOPE)
  elseif(rel MATCHES "^features/")
    set(${out} "features" PARENT_SCOPE)
  elseif(rel MATCHES "^(app|cli)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "other" PARENT_SCOPE)
  endif()
endfunction()

set(_problems "")
file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
if(NOT _files)
  message(FATAL_ERROR "CheckLayers: no sources under ${SOURCE_DIR}/src")
endif()
list(SORT _files)
foreach(_file IN LISTS _files)
  _unit_of("${_file}" _from)
  if(_from MATCHES "^core/(.+)$")
    set(_from_area "${CMAKE_MATCH_1}")
    if(NOT DEFINED _rank_${_from_area})
      list(APPEND _problems "src/${_file}: core area '${_from_area}' has no layer in cmake/CheckLayers.cmake")
      continue()
    endif()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" _inc "${_line}")
    if(NOT _inc MATCHES "^(core|features|ui|app|cli)/")
      continue()  # a file beside it, or a header outside src
    endif()
    _unit_of("${_inc}" _to)
    set(_ok FALSE)
    if(_from STREQUAL "app")
      if(NOT _to STREQUAL "cli")
        set(_ok TRUE)
      endif()
    elseif(_from STREQUAL "screens")
      if(_to MATCHES "^(core/|features$|screens$)")
        set(_ok TRUE)
      endif()
    elseif(_from STREQUAL "features" OR _from STREQUAL "cli")
      if(_to MATCHES "^(core/|features$)" OR _to STREQUAL _from)
        set(_ok TRUE)
      endif()
    elseif(_from MATCHES "^core/")
      if(_to MATCHES "^core/(.+)$")
        set(_to_area "${CMAKE_MATCH_1}")
        if(_to_area STREQUAL _from_area)
          set(_ok TRUE)
        elseif(DEFINED _rank_${_to_area} AND _rank_${_to_area} LESS _rank_${_from_area})
          set(_ok TRUE)
        endif()
      endif()
    else()
      set(_ok TRUE)
    endif()
    if(NOT _ok)
      list(APPEND _problems "src/${_file}: ${_from} may not include ${_inc}")
    endif()
  endforeach()
endforeach()

if(_problems)
  list(JOIN _problems "\n  " _text)
  message(FATAL_ERROR "Includes that point up the layers:\n  ${_text}\n")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
