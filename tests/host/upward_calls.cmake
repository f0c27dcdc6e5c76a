cmake_minimum_required(VERSION 3.24)
# Calls from a layer into one above it are refused: an include of a higher
# header does not compile with the layer's own include flags, a call through
# a declaration written by hand (weak or not) fails the layer check, and so
# does a broken order list. Probes are compiled with the project's compiler
# and put beside the real layers' objects.
#   MODE      include | call | order
#   WORK      a scratch folder of this test's own
#   ORDER     KBX_LAYER_ORDER;  ARCHIVES  the layers' archives, same order (both '|'-separated)
#   INCLUDES_<layer>  the layer's include folders, '|'-separated
#   CXX AR NM;  LAYER_CHECK  host/layer_check.cmake;  LAYERS_CMAKE  cmake/layers.cmake
string(REPLACE "|" ";" order "${ORDER}")
string(REPLACE "|" ";" archives "${ARCHIVES}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(failures)

function(include_flags layer out)
  if(NOT DEFINED INCLUDES_${layer})
    message(FATAL_ERROR "no INCLUDES_${layer} given")
  endif()
  string(REPLACE "|" ";" dirs "${INCLUDES_${layer}}")
  set(flags)
  foreach(dir IN LISTS dirs)
    list(APPEND flags -I${dir})
  endforeach()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# Compiles `source` (text) as `layer` compiles its own files; rc and output.
function(compile layer name source what rc_out text_out)
  include_flags(${layer} flags)
  file(WRITE ${WORK}/${name}.cpp "${source}")
  if(what STREQUAL "object")
    set(action -c -o ${WORK}/${name}.o)
  else()
    set(action -fsyntax-only)
  endif()
  execute_process(COMMAND ${CXX} -std=c++20 ${flags} ${action} ${WORK}/${name}.cpp
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${rc_out} ${rc} PARENT_SCOPE)
  set(${text_out} "${text}" PARENT_SCOPE)
endfunction()

# ---- includes: a layer's own headers compile, one from above does not ----
if(MODE STREQUAL "include")
  # layer | headers it includes without fault | header it must not reach
  set(cases
    "kbxcommon|kbx/number.h|kbx/status.h"
    "kbx_status|kbx/status.h kbx/status_layer.h|kbx/link.h"
    "kbx_link|kbx/link.h kbx/link_layer.h kbx/status_layer.h kbx/number.h|kbx/monitor.h"
    "kbx_link||kbx/loader.h"
    "kbx_link||kbx/monitor_layer.h"
    "kbx_monitor|kbx/monitor.h kbx/link_layer.h|kbx/loader.h"
    "kbx_loader|kbx/loader.h kbx/monitor.h kbx/output_file.h|kbx/bringup.h"
    "kbx_bringup|kbx/bringup.h kbx/loader_layer.h|kbx/host.h")
  # and no layer sees the header of the library's users
  foreach(layer IN LISTS order)
    list(APPEND cases "${layer}||kbxhost.h")
  endforeach()
  set(n 0)
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 layer)
    list(GET fields 1 own)
    list(GET fields 2 above)
    math(EXPR n "${n} + 1")
    if(own)
      string(REPLACE " " ";" own "${own}")
      set(source)
      foreach(header IN LISTS own)
        string(APPEND source "#include \"${header}\"\n")
      endforeach()
      compile(${layer} own_${n} "${source}" syntax rc text)
      if(NOT rc EQUAL 0)
        list(APPEND failures "${layer} cannot include its own ${own}:\n${text}")
      endif()
    endif()
    # the refusal must be of the probe's one line, not of something the header includes
    compile(${layer} above_${n} "#include \"${above}\"\n" syntax rc text)
    set(refused FALSE)
    string(REGEX MATCHALL "[^\n]+" lines "${text}")
    foreach(line IN LISTS lines)
      string(FIND "${line}" "above_${n}.cpp:1:" at_probe)
      string(FIND "${line}" "${above}" names_header)
      if(at_probe GREATER -1 AND names_header GREATER at_probe)
        set(refused TRUE)
      endif()
    endforeach()
    if(rc EQUAL 0)
      list(APPEND failures "${layer} includes ${above}, which it must not see")
    elseif(NOT refused)
      list(APPEND failures "${layer} including ${above} fails for another reason:\n${text}")
    endif()
  endforeach()
endif()

# ---- calls: the layer check on the real archives with probes beside them ----
# Runs the check with each probe's object added to (a copy of) its layer's
# archive; `expected` is the line it must refuse with, or empty. A probe is
# "<layer>|<variable holding its source>".
function(check_layers name expected)
  set(files ${archives})
  set(i 0)
  foreach(probe IN LISTS ARGN)
    string(REPLACE "|" ";" probe "${probe}")
    list(GET probe 0 layer)
    list(GET probe 1 source)
    math(EXPR i "${i} + 1")
    compile(${layer} ${name}_${i} "${${source}}" object rc text)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: the probe for ${layer} does not compile:\n${text}")
    endif()
    list(FIND order ${layer} at)
    list(GET files ${at} real)
    get_filename_component(archive_name ${real} NAME)
    set(copy ${WORK}/${name}_${i}_${archive_name})
    file(COPY_FILE ${real} ${copy})
    execute_process(COMMAND ${AR} rc ${copy} ${WORK}/${name}_${i}.o RESULT_VARIABLE rc ERROR_VARIABLE text)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${name}: ${AR} failed: ${text}")
    endif()
    list(REMOVE_AT files ${at})
    list(INSERT files ${at} ${copy})
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} "-DLAYERS=${order}" "-DFILES=${files}" -DNM=${NM} -P ${LAYER_CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      set(failures ${failures} "${name}: refused, but it calls only downward:\n${text}" PARENT_SCOPE)
    endif()
  elseif(rc EQUAL 0)
    set(failures ${failures} "${name}: passed the layer check, expected \"${expected}\"" PARENT_SCOPE)
  else()
    string(FIND "${text}" "${expected}" found)
    if(found EQUAL -1)
      set(failures ${failures} "${name}: refused, but not with \"${expected}\":\n${text}" PARENT_SCOPE)
    endif()
  endif()
endfunction()

if(MODE STREQUAL "call")
  set(getmem_declared [=[
#include "kbx/status.h"
extern "C" KBX_API MSGS getmem(uint32_t address, uint32_t count, uint32_t *words);
MSGS probe_read(uint32_t *word) { return getmem(0x809F00u, 1, word); }
]=])
  set(getmem_weak_reference [=[
#include "kbx/status.h"
extern "C" __attribute__((weak)) MSGS getmem(uint32_t address, uint32_t count, uint32_t *words);
MSGS probe_read(uint32_t *word) { return getmem ? getmem(0x809F00u, 1, word) : NO_ERR; }
]=])
  set(getmem_weak_stub [=[
#include "kbx/status.h"
extern "C" __attribute__((weak)) MSGS getmem(uint32_t, uint32_t, uint32_t *) { return NO_ERR; }
MSGS probe_read(uint32_t *word) { return getmem(0x809F00u, 1, word); }
]=])
  set(hook_call [=[
extern "C" int kbx_probe_hook(void);
int probe_call() { return kbx_probe_hook(); }
]=])
  set(hook_weak_definition [=[
extern "C" __attribute__((weak)) int kbx_probe_hook(void) { return 1; }
]=])
  set(flag_read [=[
extern "C" int kbx_probe_flag;
int probe_flag() { return kbx_probe_flag; }
]=])
  set(flag_weak_definition [=[
extern "C" __attribute__((weak)) int kbx_probe_flag = 1;
]=])
  set(error_text_declared [=[
extern "C" const char *Error_Strg(int code);
const char *probe_text() { return Error_Strg(10); }
]=])
  set(xmit_weak_reference [=[
#include "kbx/link.h"
extern "C" __attribute__((weak)) MSGS xmit_long(uint32_t word);
MSGS probe_send() { return xmit_long(1u); }
]=])

  check_layers(real_layers "")
  check_layers(declared_call "kbx_link calls getmem, which kbx_monitor above it defines"
               "kbx_link|getmem_declared")
  check_layers(weak_reference "kbx_link calls getmem, which kbx_monitor above it defines"
               "kbx_link|getmem_weak_reference")
  check_layers(weak_function_above "kbx_link calls kbx_probe_hook, which kbx_monitor above it defines"
               "kbx_link|hook_call" "kbx_monitor|hook_weak_definition")
  check_layers(weak_variable_above "kbx_status calls kbx_probe_flag, which kbx_loader above it defines"
               "kbx_status|flag_read" "kbx_loader|flag_weak_definition")
  check_layers(weak_stub_below "kbx_link defines getmem weakly, which kbx_monitor above it defines and so takes over"
               "kbx_link|getmem_weak_stub")
  check_layers(common_calls_status "kbxcommon calls Error_Strg, which kbx_status above it defines"
               "kbxcommon|error_text_declared")
  check_layers(weak_reference_down "" "kbx_monitor|xmit_weak_reference")
  check_layers(weak_function_below "" "kbx_monitor|hook_call" "kbx_link|hook_weak_definition")
endif()

# ---- order: every layer once in the list, and nothing else ----
if(MODE STREQUAL "order")
  # the list | the layers declared | what the configure must say (empty: accepted)
  set(cases
    "a b c|a b c|"
    "a c|a b c|b is a layer but missing from KBX_LAYER_ORDER"
    "a b x c|a b c|KBX_LAYER_ORDER names x, which is no layer target"
    "a b a c|a b c|KBX_LAYER_ORDER names a twice")
  set(n 0)
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 list)
    list(GET fields 1 declared)
    list(LENGTH fields count)
    set(expected)
    if(count GREATER 2)
      list(GET fields 2 expected)
    endif()
    math(EXPR n "${n} + 1")
    file(WRITE ${WORK}/order_${n}.cmake
         "cmake_minimum_required(VERSION 3.24)\ninclude(${LAYERS_CMAKE})\nkbx_check_layer_order(ORDER ${list} LAYERS ${declared})\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK}/order_${n}.cmake
                    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
    if(expected STREQUAL "" AND NOT rc EQUAL 0)
      list(APPEND failures "order \"${list}\" of \"${declared}\" refused:\n${text}")
    elseif(NOT expected STREQUAL "" AND rc EQUAL 0)
      list(APPEND failures "order \"${list}\" of \"${declared}\" accepted, expected \"${expected}\"")
    elseif(NOT expected STREQUAL "")
      string(FIND "${text}" "${expected}" found)
      if(found EQUAL -1)
        list(APPEND failures "order \"${list}\" of \"${declared}\" refused, but not with \"${expected}\":\n${text}")
      endif()
    endif()
  endforeach()
endif()

if(NOT MODE MATCHES "^(include|call|order)$")
  message(FATAL_ERROR "MODE must be include, call or order, not '${MODE}'")
endif()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
