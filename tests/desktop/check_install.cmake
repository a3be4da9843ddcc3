cmake_minimum_required(VERSION 3.25)
# Installs the build into PREFIX and checks what desktops will read from it.
#   -DBUILD_DIR= -DPREFIX= -DDESKTOP_FILE_VALIDATE= -DAPPSTREAMCLI= -DSHELL_CONFIG=
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

file(READ "${SHELL_CONFIG}" shell_json)
string(JSON identifier GET "${shell_json}" identifier)
string(JSON product GET "${shell_json}" product_name)
set(desktop "${PREFIX}/share/applications/${identifier}.desktop")
set(metainfo "${PREFIX}/share/metainfo/${identifier}.metainfo.xml")

set(expected "${PREFIX}/bin/vimo-tavrix" "${desktop}" "${metainfo}")
foreach(size 48 128 256 512)
  list(APPEND expected "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/${identifier}.png")
endforeach()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# Each icon has the size of its folder.
foreach(size 48 128 256 512)
  file(READ "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/${identifier}.png" header
       LIMIT 24 HEX)
  string(SUBSTRING "${header}" 32 8 width_hex)
  string(SUBSTRING "${header}" 40 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  if(NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "the ${size} px icon is ${width}x${height}")
  endif()
endforeach()

# The names docks and notification services match the app by.
file(STRINGS "${desktop}" lines)
foreach(line "Name=${product}" "Icon=${identifier}" "StartupWMClass=${identifier}"
        "Exec=vimo-tavrix")
  if(NOT line IN_LIST lines)
    message(FATAL_ERROR "${desktop} lacks the line ${line}")
  endif()
endforeach()

execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${desktop}" RESULT_VARIABLE status
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate ${desktop}:\n${output}")
endif()
execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --pedantic "${metainfo}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate ${metainfo}:\n${output}")
endif()
