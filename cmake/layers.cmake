# kbx_add_library(<target> [LAYER [HEADER kbx/<name>.h]] SOURCES <file>... [USES <target>...])
#
# One folder's static library. The headers it offers to those who link it lie
# in the folder's include/ (as include/kbx/<name>.h); every other header of the
# folder is private to it. USES names what the folder calls, PRIVATE: a
# library sees the headers of what it names and of nothing else, so an
# include of a higher layer's header fails to compile.
#
# LAYER: the folder is a layer of the host library, and it must stand in
# KBX_LAYER_ORDER. A layer sees neither kbxhost.h nor anything else of
# kbx_headers: only its own headers and those of the layers it USES, so a
# call through a declaration of a layer above cannot be written.
# HEADER: the layer's public C header, which kbxhost.h combines with the
# others; it is installed beside kbxhost.h and reaches whoever links
# kbx_headers. The layer's other headers in include/ reach only the layers
# above it.
#
# <target>_private gives the folder's own tests its private headers too.

# The host library's layers, bottom first. Calls go from a layer to those
# before it only; host/ links them into libkbxhost and checks just that.
set(KBX_LAYER_ORDER kbxcommon kbx_status kbx_link kbx_monitor kbx_loader kbx_bringup kbx_host)

function(kbx_add_library target)
  cmake_parse_arguments(L "LAYER" "HEADER" "SOURCES;USES" ${ARGN})
  if(L_HEADER AND NOT L_LAYER)
    message(FATAL_ERROR "kbx_add_library(${target}): HEADER is for layers only")
  endif()
  add_library(${target} STATIC ${L_SOURCES})
  if(L_LAYER)
    target_link_libraries(${target} PRIVATE ${L_USES})
  else()
    target_link_libraries(${target} PUBLIC kbx_headers PRIVATE ${L_USES})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  add_library(${target}_private INTERFACE)
  target_include_directories(${target}_private INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target}_private INTERFACE ${target} ${L_USES})
  if(L_LAYER)
    set_property(GLOBAL APPEND PROPERTY KBX_LAYERS ${target})
  endif()
  if(L_HEADER)
    set(header ${CMAKE_CURRENT_SOURCE_DIR}/include/${L_HEADER})
    if(NOT EXISTS ${header})
      message(FATAL_ERROR "kbx_add_library(${target}): no header ${header}")
    endif()
    set_property(GLOBAL APPEND PROPERTY KBX_LAYER_HEADERS ${header})
    target_include_directories(kbx_headers INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>)
  endif()
endfunction()

# Fails unless ORDER names each of the LAYERS (the targets declared LAYER)
# exactly once and nothing else.
function(kbx_check_layer_order)
  cmake_parse_arguments(C "" "" "ORDER;LAYERS" ${ARGN})
  set(problems)
  foreach(layer IN LISTS C_LAYERS)
    if(NOT layer IN_LIST C_ORDER)
      list(APPEND problems "${layer} is a layer but missing from KBX_LAYER_ORDER")
    endif()
  endforeach()
  set(seen)
  foreach(entry IN LISTS C_ORDER)
    if(entry IN_LIST seen)
      list(APPEND problems "KBX_LAYER_ORDER names ${entry} twice")
    elseif(NOT entry IN_LIST C_LAYERS)
      list(APPEND problems "KBX_LAYER_ORDER names ${entry}, which is no layer target (kbx_add_library(... LAYER))")
    endif()
    list(APPEND seen ${entry})
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "the order of the library's layers (cmake/layers.cmake):\n  ${text}")
  endif()
endfunction()
