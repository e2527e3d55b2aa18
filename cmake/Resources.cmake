# add_resources(<target> <.rc file> [INTERFACE])
# The .rc is the single source of a deliverable's dialogs, strings and icon.
# Windows: compiled into the binary by the resource compiler. Linux: the same
# resource compiler writes the binary resource file, which is embedded in the
# target and registered with the model at start (model/usermodel.h). With
# INTERFACE the resources go into every program that links <target> (a
# library), so that a program and its tests both carry them.
set(WINDRES i686-w64-mingw32-windres CACHE STRING "The resource compiler")

function(add_resources target rc)
  get_filename_component(rc ${rc} ABSOLUTE)
  get_filename_component(rcdir ${rc} DIRECTORY)
  set(scope PRIVATE)
  if(ARGV2 STREQUAL "INTERFACE")
    set(scope INTERFACE)
  endif()
  if(WIN32)
    target_sources(${target} ${scope} ${rc})
    return()
  endif()
  get_filename_component(name ${rc} NAME_WE)
  file(GLOB headers ${rcdir}/*.h ${rcdir}/../*.h)
  set(res ${CMAKE_CURRENT_BINARY_DIR}/${name}.res)
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.cpp)
  add_custom_command(OUTPUT ${res}
    COMMAND ${WINDRES} -O res -I ${rcdir} -I ${CMAKE_BINARY_DIR}/generated -I ${CMAKE_SOURCE_DIR}/cmake ${rc} ${res}
    DEPENDS ${rc} ${headers} ${CMAKE_SOURCE_DIR}/cmake/versioninfo.rc ${CMAKE_BINARY_DIR}/generated/quenmar_version.h
    IMPLICIT_DEPENDS C ${rc}
    COMMENT "Compiling ${name}.rc")
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${CMAKE_COMMAND} -DRES=${res} -DOUT=${cpp} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake
    DEPENDS ${res} ${CMAKE_SOURCE_DIR}/cmake/EmbedResources.cmake
    COMMENT "Embedding ${name}.res")
  add_library(${target}_resources OBJECT ${cpp})
  target_link_libraries(${target}_resources PRIVATE platform)
  if(scope STREQUAL "INTERFACE")
    target_link_libraries(${target} INTERFACE $<TARGET_OBJECTS:${target}_resources>)
    add_dependencies(${target} ${target}_resources)
  else()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_resources>)
  endif()
endfunction()
