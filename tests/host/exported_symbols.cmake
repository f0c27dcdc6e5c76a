cmake_minimum_required(VERSION 3.24)
# Compares the names a shared library exports with the functions and
# variables its public header declares, and checks that each declaration
# carries the export macro; fails on any extra, missing or unmarked one. The
# header's declarations include those of the layers' headers it combines
# (its kbx/ includes, followed down).
#   LIBRARY  the shared library;  HEADER  its public header;  MACRO  the export macro;  NM  nm
#   INCLUDE_DIRS  where the kbx/ headers are found, separated by '|'
#   OTHERS  kbx/ headers (as kbx/NAME.h, separated by '|') whose names
#           another library exports: not followed, their names not counted
string(REPLACE "|" ";" include_dirs "${INCLUDE_DIRS}")
string(REPLACE "|" ";" others "${OTHERS}")
get_filename_component(header_dir ${HEADER} DIRECTORY)
list(PREPEND include_dirs ${header_dir})

set(headers ${HEADER})
set(pending ${HEADER})
set(text)
while(pending)
  list(POP_FRONT pending file)
  file(READ ${file} part)
  string(APPEND text "${part}\n")
  string(REGEX MATCHALL "\n#include [<\"]kbx/[A-Za-z0-9_]+\\.h[>\"]" includes "\n${part}")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE ".*[<\"](kbx/[A-Za-z0-9_]+\\.h)[>\"]" "\\1" name "${include}")
    if(name IN_LIST others)
      continue()
    endif()
    set(found)
    foreach(dir IN LISTS include_dirs)
      if(EXISTS ${dir}/${name})
        set(found ${dir}/${name})
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${file} includes ${name}, found in none of: ${include_dirs}")
    endif()
    if(NOT found IN_LIST headers)
      list(APPEND headers ${found})
      list(APPEND pending ${found})
    endif()
  endforeach()
endwhile()
list(LENGTH headers header_count)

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
  # a C name for an exported one of another name: the exported one counts
  if(rest MATCHES "__asm__[(]\"([A-Za-z_][A-Za-z_0-9]*)\"")
    set(name ${CMAKE_MATCH_1})
  endif()
  list(APPEND declared ${name})
  if(NOT line MATCHES "(^|[ \t])${MACRO}[ \t]")
    list(APPEND unmarked ${name})
  endif()
endforeach()
list(REMOVE_DUPLICATES declared)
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
  message(FATAL_ERROR "${LIBRARY} against ${HEADER} and what it combines (${header_count} headers, ${n} names):\n"
                      "  exported but not in the header: ${extra}\n"
                      "  in the header but not exported: ${missing}\n"
                      "  declared without ${MACRO}: ${unmarked}")
endif()
message(STATUS "${LIBRARY}: exactly the ${n} names of ${HEADER} (${header_count} headers)")
