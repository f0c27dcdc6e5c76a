cmake_minimum_required(VERSION 3.24)
# Compares the names a shared library exports with the functions and
# variables its public header declares, and checks that each declaration
# carries the export macro; fails on any extra, missing or unmarked one.
#   LIBRARY  the shared library;  HEADER  its public header;  MACRO  the export macro;  NM  nm
file(READ ${HEADER} text)
# ';', '[' and ']' would split or bind CMake lists; as '(' and ')' they still end a declarator
string(REGEX REPLACE "[;[]" "(" text "${text}")
string(REPLACE "]" ")" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

# Declarations start at the first column: a function (a name before '(') or
# an extern variable; types, macros, comments and braces do not count.
set(declared)
set(unmarked)
foreach(line IN LISTS lines)
  if(line MATCHES "^(#|typedef|struct|}|/\\*| \\*|extern \"C\")" OR NOT line MATCHES "^[A-Za-z_]")
    continue()
  endif()
  if(NOT line MATCHES "([A-Za-z_][A-Za-z_0-9]*)[ \t]*[(]")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  if(name STREQUAL MACRO OR name STREQUAL "__attribute__")
    continue()
  endif()
  # the first '(' may belong to the macro itself: take the name before the declarator's
  string(REGEX REPLACE "^.*${MACRO}[ \t]+" "" rest "${line}")
  string(REGEX MATCH "([A-Za-z_][A-Za-z_0-9]*)[ \t]*[(]" _ "${rest}")
  set(name ${CMAKE_MATCH_1})
  list(APPEND declared ${name})
  if(NOT line MATCHES "(^|[ \t])${MACRO}[ \t]")
    list(APPEND unmarked ${name})
  endif()
endforeach()
list(SORT declared)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" nm_lines "${out}")
set(exported)
foreach(line IN LISTS nm_lines)
  # "name@@VERSION T value size" or "name T value size"; the address
  # sanitizer adds an __odr_asan twin for every exported variable
  if(line MATCHES "^__odr_asan")
    continue()
  endif()
  if(line MATCHES "^([^ @]+)[^ ]* [A-Za-z] ")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT exported)

set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
list(LENGTH declared n)
if(extra OR missing OR unmarked)
  message(FATAL_ERROR "${LIBRARY} against ${HEADER} (${n} names):\n"
                      "  exported but not in the header: ${extra}\n"
                      "  in the header but not exported: ${missing}\n"
                      "  declared without ${MACRO}: ${unmarked}")
endif()
message(STATUS "${LIBRARY}: exactly the ${n} names of ${HEADER}")
