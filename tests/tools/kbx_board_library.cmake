cmake_minimum_required(VERSION 3.24)
# kbx beside libkbxhost alone, as on a machine without the simulated board:
# what needs no board still runs, and a simulated board asked for fails with
# the loader's reason instead of the program not starting at all.
#   -DKBX=<tool> -DHOST=<libkbxhost.so.1> -DIMAGES=<source images> -DOUT=<scratch folder>
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/bin)
file(COPY ${KBX} DESTINATION ${OUT}/bin)
get_filename_component(host_name ${HOST} NAME)
configure_file(${HOST} ${OUT}/bin/${host_name} COPYONLY)  # the library itself, not the build's link to it
file(COPY ${IMAGES}/V7X.KBX DESTINATION ${OUT})
get_filename_component(kbx_name ${KBX} NAME)
set(kbx ${OUT}/bin/${kbx_name})

execute_process(COMMAND ${kbx} convert V7X.KBX --to hex WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT EXISTS ${OUT}/V7X.hex)
  message(FATAL_ERROR "convert without the board's library: exit ${rc}, stderr '${err}'")
endif()

# a machine that has the board installed finds it there: nothing to show then
execute_process(COMMAND ldconfig -p OUTPUT_VARIABLE cache ERROR_QUIET)
if(cache MATCHES "libkbxboard\\.so\\.1 ")
  message(STATUS "libkbxboard is installed on this machine: the missing-library case is not shown")
  return()
endif()
execute_process(COMMAND ${kbx} --board sim peek 0x809800 1 WORKING_DIRECTORY ${OUT}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
set(wanted "^kbx: --board sim: the simulated board cannot be loaded: libkbxboard\\.so\\.1: cannot open shared object file")
if(NOT rc EQUAL 1 OR NOT err MATCHES "${wanted}" OR NOT out STREQUAL "")
  message(FATAL_ERROR "peek on a simulated board that is not there: exit ${rc}, stdout '${out}', stderr '${err}'")
endif()
