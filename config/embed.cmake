# vimo_embed_documents(TARGET
#     WRAPPER_CONFIG <file> SHELL_CONFIG <file> CAPABILITY <file>
#     WINDOW_ICON <png> TRAY_ICON <png>
#     [INJECTED_SCRIPT <file>] [EXTENSIONS_DIR <text>] [RUNTIME_IDENTITY <bool>]
#     [LOCAL_PAGES_DIR <folder>])
#
# Makes a static library TARGET that defines vimo::config::embedded_documents() (declared in
# src/app/config/embedded.h) with the given documents compiled in. Files are included byte for
# byte with the assembler's .incbin, so no document is ever escaped into C++ text; the icons stay
# PNG. The product uses it once with the values of the
# VIMO_* options; tests use it to build the reader against other documents.

# The assembler and the C++ raw strings below take paths and texts literally; refuse the few
# characters that would end them early instead of escaping.
function(_vimo_embed_check_text what text)
  if(text MATCHES "[\"\\\\\n]" OR text MATCHES "\\)vimo_text")
    message(FATAL_ERROR "${what} contains a character the build cannot embed: ${text}")
  endif()
endfunction()

# Appends one .incbin blob to the generated source (runs in the caller's scope).
macro(_vimo_embed_blob symbol file)
  get_filename_component(_abs "${file}" ABSOLUTE)
  if(NOT EXISTS "${_abs}")
    message(FATAL_ERROR "${target}: embedded file not found: ${_abs}")
  endif()
  _vimo_embed_check_text("path" "${_abs}")
  string(APPEND asm "    \".balign 16\\n\"\n"
                    "    \".global ${symbol}_begin\\n.hidden ${symbol}_begin\\n${symbol}_begin:\\n\"\n"
                    "    \".incbin \\\"${_abs}\\\"\\n\"\n"
                    "    \".global ${symbol}_end\\n.hidden ${symbol}_end\\n${symbol}_end:\\n\"\n"
                    "    \".byte 0\\n\"\n")
  string(APPEND decls "extern \"C\" const unsigned char ${symbol}_begin[];\n"
                      "extern \"C\" const unsigned char ${symbol}_end[];\n")
  list(APPEND depends "${_abs}")
endmacro()

function(vimo_embed_documents target)
  cmake_parse_arguments(ARG "" "WRAPPER_CONFIG;SHELL_CONFIG;CAPABILITY;WINDOW_ICON;TRAY_ICON;INJECTED_SCRIPT;EXTENSIONS_DIR;RUNTIME_IDENTITY;LOCAL_PAGES_DIR" "" ${ARGN})
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(MAKE_DIRECTORY "${out_dir}")

  set(depends "")
  set(asm "")
  set(decls "")

  set(prefix "vimo_embedded_${target}")
  string(MAKE_C_IDENTIFIER "${prefix}" prefix)
  _vimo_embed_blob(${prefix}_wrapper "${ARG_WRAPPER_CONFIG}")
  _vimo_embed_blob(${prefix}_shell "${ARG_SHELL_CONFIG}")
  _vimo_embed_blob(${prefix}_capability "${ARG_CAPABILITY}")

  set(injected "std::nullopt")
  if(ARG_INJECTED_SCRIPT)
    _vimo_embed_blob(${prefix}_injected "${ARG_INJECTED_SCRIPT}")
    set(injected "text(${prefix}_injected_begin, ${prefix}_injected_end)")
  endif()

  set(extensions "std::nullopt")
  if(NOT "${ARG_EXTENSIONS_DIR}" STREQUAL "")
    _vimo_embed_check_text("VIMO_EXTENSIONS_DIR" "${ARG_EXTENSIONS_DIR}")
    set(extensions "std::string_view(R\"vimo_text(${ARG_EXTENSIONS_DIR})vimo_text\")")
  endif()

  if(ARG_RUNTIME_IDENTITY)
    set(identity "true")
  else()
    set(identity "false")
  endif()

  # Icons: the PNG art as it is, checked at build time for its size; the shell decodes it at the
  # sizes it draws, when it draws them, so no raw copy sits in the program.
  set(checks "")
  foreach(icon WINDOW_ICON TRAY_ICON)
    string(TOLOWER "${icon}" name)
    get_filename_component(png "${ARG_${icon}}" ABSOLUTE)
    set(stamp "${out_dir}/${name}.checked")
    add_custom_command(OUTPUT "${stamp}"
                       COMMAND vimo_check_icon "${png}" 512 512
                       COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
                       DEPENDS vimo_check_icon "${png}"
                       COMMENT "Checking ${name}"
                       VERBATIM)
    list(APPEND checks "${stamp}")
    _vimo_embed_blob(${prefix}_${name} "${png}")
  endforeach()
  # The windows' icons come from the art scaled once at build time to the largest size they show:
  # decoding the 512-pixel art at start-up would leave a megabyte of freed pixels in the heap.
  get_filename_component(window_png "${ARG_WINDOW_ICON}" ABSOLUTE)
  set(window_small "${out_dir}/window_icon_128.png")
  add_custom_command(OUTPUT "${window_small}"
                     COMMAND vimo_scale_icon "${window_png}" 128 "${window_small}"
                     DEPENDS vimo_scale_icon "${window_png}"
                     COMMENT "Scaling window_icon to 128 pixels"
                     VERBATIM)
  list(APPEND checks "${window_small}")
  set(_abs "${window_small}")
  _vimo_embed_check_text("path" "${_abs}")
  string(APPEND asm "    \".balign 16\\n\"\n"
                    "    \".global ${prefix}_window_icon_128_begin\\n.hidden ${prefix}_window_icon_128_begin\\n${prefix}_window_icon_128_begin:\\n\"\n"
                    "    \".incbin \\\"${_abs}\\\"\\n\"\n"
                    "    \".global ${prefix}_window_icon_128_end\\n.hidden ${prefix}_window_icon_128_end\\n${prefix}_window_icon_128_end:\\n\"\n")
  string(APPEND decls "extern \"C\" const unsigned char ${prefix}_window_icon_128_begin[];\n"
                      "extern \"C\" const unsigned char ${prefix}_window_icon_128_end[];\n")
  list(APPEND depends "${window_small}")

  # Asset table: every file under the folder, by its path relative to it.
  set(assets "")
  if(ARG_LOCAL_PAGES_DIR)
    get_filename_component(pages "${ARG_LOCAL_PAGES_DIR}" ABSOLUTE)
    file(GLOB_RECURSE page_files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${pages}/*")
    list(SORT page_files)
    set(index 0)
    foreach(file IN LISTS page_files)
      file(RELATIVE_PATH relative "${pages}" "${file}")
      _vimo_embed_check_text("asset path" "${relative}")
      _vimo_embed_blob(${prefix}_asset${index} "${file}")
      string(APPEND assets "    {R\"vimo_text(${relative})vimo_text\", text(${prefix}_asset${index}_begin, ${prefix}_asset${index}_end)},\n")
      math(EXPR index "${index} + 1")
    endforeach()
  endif()
  if(assets STREQUAL "")
    set(asset_table "const std::span<const EmbeddedAsset> kAssets;")
  else()
    set(asset_table "const EmbeddedAsset kAssetArray[] = {\n${assets}};\nconst std::span<const EmbeddedAsset> kAssets(kAssetArray);")
  endif()

  set(source "${out_dir}/embedded_documents.cpp")
  file(GENERATE OUTPUT "${source}" CONTENT "// Generated by config/embed.cmake for ${target}; do not edit.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include \"app/config/embedded.h\"

__asm__(
    \".pushsection .rodata\\n\"
${asm}    \".popsection\\n\");

${decls}
namespace vimo::config {

namespace {

std::string_view text(const unsigned char* begin, const unsigned char* end) {
  return std::string_view(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

PngImage image(const unsigned char* begin, const unsigned char* end) {
  return PngImage{std::span<const unsigned char>(begin, static_cast<std::size_t>(end - begin))};
}

${asset_table}

}  // namespace

const EmbeddedDocuments& embedded_documents() {
  static const EmbeddedDocuments documents{
      text(${prefix}_wrapper_begin, ${prefix}_wrapper_end),
      text(${prefix}_shell_begin, ${prefix}_shell_end),
      text(${prefix}_capability_begin, ${prefix}_capability_end),
      ${injected},
      ${extensions},
      ${identity},
      image(${prefix}_window_icon_begin, ${prefix}_window_icon_end),
      image(${prefix}_window_icon_128_begin, ${prefix}_window_icon_128_end),
      image(${prefix}_tray_icon_begin, ${prefix}_tray_icon_end),
      kAssets,
  };
  return documents;
}

}  // namespace vimo::config
")

  add_library(${target} STATIC "${source}" ${checks})
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${depends}")
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
