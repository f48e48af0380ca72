# Run with cmake -P: writes OUTPUT, a C++ source implementing routers/embedded_assets.h.
# Inputs: INSTALL_TPL, MANAGE_TPL (the page templates), STATIC_DIR (the built static tree, or
# empty for none), OUTPUT.
#
# The bytes are not converted to source text: each file is pulled in by the assembler's .incbin
# directive (fast for large files), into a read-only section with local labels whose names the
# C++ declarations give explicitly, so no platform's symbol prefix gets in the way. The file is
# written on every run, so the object is rebuilt whenever an embedded file may have changed
# (the compiler does not track .incbin inputs).

foreach(var INSTALL_TPL MANAGE_TPL OUTPUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "GenerateEmbeddedAssets.cmake needs -D${var}=...")
  endif()
endforeach()

# Text as the body of a C++ string literal.
function(pelora_cxx_literal out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Declares the symbol's data (pulled from file) and its size.
set(declarations "")
function(pelora_embed symbol file)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    message(FATAL_ERROR "cannot embed ${file}: no such file")
  endif()
  if(file MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "cannot embed ${file}: the path holds a quote, a backslash or a line break")
  endif()
  string(APPEND declarations
    "PELORA_INCBIN(\"${symbol}\", \"${file}\");\n"
    "extern \"C\" const char ${symbol}[] __asm__(\"${symbol}\");\n"
    "extern \"C\" const std::uint32_t ${symbol}_size __asm__(\"${symbol}_size\");\n")
  set(declarations "${declarations}" PARENT_SCOPE)
endfunction()

pelora_embed(pelora_view_install "${INSTALL_TPL}")
pelora_embed(pelora_view_manage "${MANAGE_TPL}")

set(tree_entries "")
set(count 0)
if(NOT "${STATIC_DIR}" STREQUAL "")
  if(NOT IS_DIRECTORY "${STATIC_DIR}")
    message(FATAL_ERROR "the static tree ${STATIC_DIR} does not exist")
  endif()
  file(GLOB_RECURSE files RELATIVE "${STATIC_DIR}" LIST_DIRECTORIES false "${STATIC_DIR}/*")
  # Byte order, the order the header promises (and std::string_view compares by).
  list(SORT files COMPARE STRING)
  foreach(path IN LISTS files)
    pelora_embed(pelora_static_${count} "${STATIC_DIR}/${path}")
    pelora_cxx_literal(literal "${path}")
    string(APPEND tree_entries
      "      {\"${literal}\", Bytes(pelora_static_${count}, pelora_static_${count}_size)},\n")
    math(EXPR count "${count} + 1")
  endforeach()
endif()

if(count EQUAL 0)
  set(tree_body "  return {};\n")
else()
  set(tree_body "  static const Asset kTree[] = {\n${tree_entries}  };\n  return kTree;\n")
endif()

set(source [=[
// Generated at build time from the page templates and the web UI's static tree; do not edit.
#include "routers/embedded_assets.h"

#include <cstdint>

// Each file becomes NAME (its bytes, followed by a NUL that is not part of them) and NAME_size
// (a 32-bit count), in a read-only section.
#if defined(_WIN32)
#define PELORA_ASSET_SECTION ".section .rdata,\"dr\"\n"
#define PELORA_ASSET_SECTION_END ".text\n"
#else
#define PELORA_ASSET_SECTION ".pushsection .rodata.pelora_assets,\"a\"\n"
#define PELORA_ASSET_SECTION_END ".popsection\n"
#endif
#define PELORA_INCBIN(name, file)                 \
  __asm__(PELORA_ASSET_SECTION                    \
          ".balign 16\n"                          \
          name ":\n"                              \
          ".incbin \"" file "\"\n"                \
          name "_end:\n"                          \
          ".byte 0\n"                             \
          ".balign 4\n"                           \
          name "_size:\n"                         \
          ".long " name "_end - " name "\n"       \
          PELORA_ASSET_SECTION_END)

@declarations@
namespace pelora::assets {
namespace {

std::string_view Bytes(const char* data, std::uint32_t size) { return {data, size}; }

}  // namespace

std::span<const Asset> StaticTree() {
@tree_body@}

std::string_view InstallTemplate() { return Bytes(pelora_view_install, pelora_view_install_size); }

std::string_view ManageTemplate() { return Bytes(pelora_view_manage, pelora_view_manage_size); }

}  // namespace pelora::assets
]=])
string(CONFIGURE "${source}" source @ONLY)
file(WRITE "${OUTPUT}" "${source}")
