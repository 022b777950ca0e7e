# A form description (a Qt Designer .ui file) as a C++ table of its
# components (platform/form_table.h), for window layers without Qt's form
# loader. Two uses:
#   include(form_table.cmake); torva_form_table(<out-var> <ui-file> <Symbol>)
#     adds a build rule that writes <binary dir>/forms/<symbol>_form.h and
#     appends that header to <out-var>;
#   cmake -DUI=<file> -DOUT=<header> -DSYMBOL=<Symbol> -P form_table.cmake
#     writes the header (what the build rule runs).

function(torva_form_table out_var ui_file symbol)
  string(TOLOWER ${symbol} lower)
  set(header ${CMAKE_BINARY_DIR}/forms/${lower}_form.h)
  add_custom_command(OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DUI=${ui_file} -DOUT=${header} -DSYMBOL=${symbol}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${ui_file} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Form table of ${ui_file}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${header} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()
cmake_policy(VERSION 3.25)

# The text of an XML element as the body of a C++ string literal.
function(torva_form_literal out_var xml)
  set(text "${xml}")
  string(REPLACE "&lt;" "<" text "${text}")
  string(REPLACE "&gt;" ">" text "${text}")
  string(REPLACE "&quot;" "\"" text "${text}")
  string(REPLACE "&apos;" "'" text "${text}")
  string(REPLACE "&amp;" "&" text "${text}")
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${UI} ui)
# List separators and brackets inside texts must not split the tokens below.
string(REPLACE ";" "@TORVA_SEMICOLON@" ui "${ui}")
string(REPLACE "[" "@TORVA_OPEN@" ui "${ui}")
string(REPLACE "]" "@TORVA_CLOSE@" ui "${ui}")

string(REGEX MATCHALL
  "<widget class=\"[^\"]*\" name=\"[^\"]*\">|</widget>|<property name=\"[A-Za-z]+\"[^>]*>([^<]|<[^/]|</[^p]|</p[^r])*</property>|<tabstop>[^<]*</tabstop>"
  tokens "${ui}")

set(stack "")
set(top "")
set(components "")
set(tab_order "")
foreach(token IN LISTS tokens)
  if(token MATCHES "^<widget class=\"([^\"]*)\" name=\"([^\"]*)\">$")
    set(name ${CMAKE_MATCH_2})
    set(W_${name}_class ${CMAKE_MATCH_1})
    set(W_${name}_text "")
    set(W_${name}_family "")
    set(W_${name}_geometry "0, 0, 0, 0")
    set(W_${name}_checked false)
    set(W_${name}_picture "")
    if(top STREQUAL "")
      set(top ${name})
      set(W_${name}_parent "")
    else()
      list(GET stack -1 parent)
      set(W_${name}_parent ${parent})
      list(APPEND components ${name})
    endif()
    list(APPEND stack ${name})
  elseif(token STREQUAL "</widget>")
    list(POP_BACK stack)
  elseif(token MATCHES "^<tabstop>([^<]*)</tabstop>$")
    list(APPEND tab_order ${CMAKE_MATCH_1})
  elseif(token MATCHES "^<property name=\"([A-Za-z]+)\"")
    set(property ${CMAKE_MATCH_1})
    list(GET stack -1 name)
    if(property STREQUAL "geometry")
      foreach(part x y width height)
        string(REGEX MATCH "<${part}>(-?[0-9]+)</${part}>" ignored "${token}")
        set(${part} ${CMAKE_MATCH_1})
      endforeach()
      set(W_${name}_geometry "${x}, ${y}, ${width}, ${height}")
    elseif(property STREQUAL "text" OR property STREQUAL "windowTitle")
      string(REGEX MATCH "<string[^>]*>([^<]*)</string>" ignored "${token}")
      torva_form_literal(text "${CMAKE_MATCH_1}")
      set(W_${name}_text "${text}")
    elseif(property STREQUAL "font")
      if(token MATCHES "<family>([^<]*)</family>")
        set(W_${name}_family "${CMAKE_MATCH_1}")
      endif()
    elseif(property STREQUAL "checked")
      if(token MATCHES "<bool>true</bool>")
        set(W_${name}_checked true)
      endif()
    elseif(property STREQUAL "pixmap")
      if(token MATCHES ">([^<]*)</pixmap>")
        set(W_${name}_picture "${CMAKE_MATCH_1}")
      endif()
    endif()
  endif()
endforeach()

if(top STREQUAL "")
  message(FATAL_ERROR "${UI}: no window in this form description")
endif()

set(body "")
foreach(name IN LISTS components)
  string(APPEND body
    "    {\"${name}\", \"${W_${name}_class}\", \"${W_${name}_parent}\", u\"${W_${name}_text}\",\n"
    "     \"${W_${name}_family}\", {${W_${name}_geometry}}, ${W_${name}_checked}, \"${W_${name}_picture}\"},\n")
endforeach()
set(tabs "")
foreach(name IN LISTS tab_order)
  string(APPEND tabs "\"${name}\", ")
endforeach()

file(RELATIVE_PATH source_name ${CMAKE_CURRENT_LIST_DIR}/.. ${UI})
set(content "// Generated from ${source_name} by cmake/form_table.cmake; do not edit.
#pragma once

#include \"platform/form_table.h\"

namespace torva::platform::forms {

inline constexpr FormComponent k${SYMBOL}Components[] = {
${body}};
")
if(tab_order)
  string(APPEND content "
inline constexpr std::string_view k${SYMBOL}TabOrder[] = {${tabs}};

inline constexpr FormTable k${SYMBOL}{\"${top}\", u\"${W_${top}_text}\", \"${W_${top}_family}\",
    {${W_${top}_geometry}}, k${SYMBOL}Components, k${SYMBOL}TabOrder};
")
else()
  string(APPEND content "
inline constexpr FormTable k${SYMBOL}{\"${top}\", u\"${W_${top}_text}\", \"${W_${top}_family}\",
    {${W_${top}_geometry}}, k${SYMBOL}Components, {}};
")
endif()
string(APPEND content "
}  // namespace torva::platform::forms
")
string(REPLACE "@TORVA_SEMICOLON@" ";" content "${content}")
string(REPLACE "@TORVA_OPEN@" "[" content "${content}")
string(REPLACE "@TORVA_CLOSE@" "]" content "${content}")
# Unchanged output leaves the files that include it alone.
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
