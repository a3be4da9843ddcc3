# Turns src/page_scripts/*.js into a C++ source, at build time (cmake -P).
#
#   -DSOURCE_DIR=<folder of the .js files and shell_names.h>
#   -DOUTPUT_DIR=<generated folder>   gets page_scripts/page_scripts.{h,cpp} and js/<name>.js
#   -DNODE=<node executable>          optional: every script is syntax-checked with node --check
#
# Each "@kName@" in a script is replaced with the value of `kName` in shell_names.h, so the names
# the shell gives its page objects are written in one place. A sourceURL comment is appended, so
# the engine reports errors as vimo://page_scripts/<name>.js:<line> (the text starts at line 1).

set(uri_prefix "vimo://page_scripts/")
set(delimiter "vimo_js")

file(STRINGS "${SOURCE_DIR}/shell_names.h" name_lines
     REGEX "^inline constexpr std::string_view k[A-Za-z]+ = \"[^\"\\\\]*\";$")
set(names "")
foreach(line IN LISTS name_lines)
  string(REGEX MATCH "(k[A-Za-z]+) = \"([^\"]*)\"" _ "${line}")
  list(APPEND names "${CMAKE_MATCH_1}")
  set("value_${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
endforeach()
if(NOT names)
  message(FATAL_ERROR "no names found in ${SOURCE_DIR}/shell_names.h")
endif()

file(GLOB scripts "${SOURCE_DIR}/*.js")
list(SORT scripts)
file(MAKE_DIRECTORY "${OUTPUT_DIR}/page_scripts" "${OUTPUT_DIR}/js")

set(declarations "")
set(definitions "")
set(table "")
list(LENGTH scripts count)
foreach(path IN LISTS scripts)
  get_filename_component(name "${path}" NAME_WE)
  if(NOT name MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "${path}: page script names must be snake_case identifiers")
  endif()
  file(READ "${path}" text)
  # ASCII only. A source with one character above U+00FF is kept and parsed by the engine in
  # 16-bit form, which pages in a second copy of its parser in every web process (~0.5 MiB); such
  # characters go in as escapes, and for one simple rule so does the rest of Latin-1.
  string(REGEX REPLACE "[ -~\t\n\r]+" "" outside_ascii "${text}")
  if(NOT outside_ascii STREQUAL "")
    message(FATAL_ERROR "${path}: write characters outside ASCII as \\u escapes")
  endif()
  foreach(key IN LISTS names)
    string(REPLACE "@${key}@" "${value_${key}}" text "${text}")
  endforeach()
  if(text MATCHES "@k[A-Za-z]+@")
    message(FATAL_ERROR "${path}: unknown name ${CMAKE_MATCH_0} (not in shell_names.h)")
  endif()
  # Lines that hold only a comment go in empty: the text is kept in the program, in the UI
  # process's engine and in every web process, and the comments are a seventh of it. Line and
  # column numbers stay as in the file. A line can only be inside a token when a template
  # literal or a continued string spans it, so a script with a backtick or a line ending in a
  # backslash keeps its comments.
  string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "\\1" uncommented "${text}")
  if(NOT uncommented MATCHES "[`]" AND NOT uncommented MATCHES "\\\\\n")
    set(text "${uncommented}")
  endif()
  if(text MATCHES "\\)${delimiter}\"")
    message(FATAL_ERROR "${path}: contains the raw-string delimiter )${delimiter}\"")
  endif()
  string(APPEND text "\n//# sourceURL=${uri_prefix}${name}.js\n")
  file(WRITE "${OUTPUT_DIR}/js/${name}.js" "${text}")
  if(NODE)
    execute_process(COMMAND "${NODE}" --check "${OUTPUT_DIR}/js/${name}.js"
                    RESULT_VARIABLE status ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${path} does not parse:\n${errors}")
    endif()
  endif()
  string(APPEND declarations "extern const PageScript ${name};\n")
  string(APPEND definitions
         "const PageScript ${name}{\"${name}\", \"${uri_prefix}${name}.js\", R\"${delimiter}(${text})${delimiter}\"};\n\n")
  string(APPEND table "    &${name},\n")
endforeach()

set(banner "// Generated from src/page_scripts/*.js by embed_page_scripts.cmake. Do not edit.\n")
file(WRITE "${OUTPUT_DIR}/page_scripts/page_scripts.h.new"
"${banner}#pragma once

#include <array>

#include \"page_scripts/page_script.h\"

namespace vimo::page_js {

${declarations}
// Every embedded script, in file-name order.
extern const std::array<const PageScript*, ${count}> kAll;

}  // namespace vimo::page_js
")
file(WRITE "${OUTPUT_DIR}/page_scripts/page_scripts.cpp.new"
"${banner}#include \"page_scripts/page_scripts.h\"

namespace vimo::page_js {

${definitions}const std::array<const PageScript*, ${count}> kAll = {
${table}};

}  // namespace vimo::page_js
")
foreach(file page_scripts.h page_scripts.cpp)
  file(COPY_FILE "${OUTPUT_DIR}/page_scripts/${file}.new" "${OUTPUT_DIR}/page_scripts/${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT_DIR}/page_scripts/${file}.new")
endforeach()
