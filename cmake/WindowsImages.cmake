# ship_windows_image(<target>): the Windows image as a user installs it,
# whatever the build type: its debug information kept in the build tree
# (debug/<file>.debug, named in the image by a debug link, for a debugger),
# the image itself stripped, and its PE checksum written (a kernel driver's
# is checked by the system). On Linux it does nothing.
function(ship_windows_image target)
  if(NOT WIN32)
    return()
  endif()
  set(debug ${CMAKE_BINARY_DIR}/debug/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debug
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug} $<TARGET_FILE:${target}>
    COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/cmake/pe-finish.py $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
