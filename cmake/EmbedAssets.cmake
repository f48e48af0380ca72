# The files built into the executable: the two page templates (src/views/*.tpl) and the web UI's
# static tree (the Vite build of web/). Defines the static library pelora_assets, which implements
# src/routers/embedded_assets.h with a generated source that pulls every file in with the
# assembler's .incbin, so the executable needs no file on disk besides its database.
#
# PELORA_BUILD_WEB=ON: installs the web UI's packages when needed (npm ci), builds it into
# <build>/web/static and embeds that tree. OFF: the templates alone and an empty static tree, for
# builds without Node.js.

set(PELORA_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
set(PELORA_INSTALL_TPL ${CMAKE_SOURCE_DIR}/src/views/install.tpl)
set(PELORA_MANAGE_TPL ${CMAKE_SOURCE_DIR}/src/views/manage.tpl)
set(PELORA_ASSETS_GENERATOR ${CMAKE_SOURCE_DIR}/cmake/GenerateEmbeddedAssets.cmake)
set(pelora_generator_depends ${PELORA_INSTALL_TPL} ${PELORA_MANAGE_TPL} ${PELORA_ASSETS_GENERATOR})

if(PELORA_BUILD_WEB)
  find_program(PELORA_NODE node)
  find_program(PELORA_NPM npm)
  if(NOT PELORA_NODE OR NOT PELORA_NPM)
    message(FATAL_ERROR "Building the web UI needs Node.js and npm on the PATH; "
      "install them or configure with -DPELORA_BUILD_WEB=OFF")
  endif()

  set(PELORA_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
  set(PELORA_STATIC_DIR ${CMAKE_BINARY_DIR}/web/static)
  set(PELORA_WEB_STAMP ${CMAKE_BINARY_DIR}/web/static.stamp)
  file(GLOB_RECURSE pelora_web_sources CONFIGURE_DEPENDS
    ${PELORA_WEB_DIR}/src/* ${PELORA_WEB_DIR}/tools/*)
  add_custom_command(
    OUTPUT ${PELORA_WEB_STAMP}
    COMMAND ${CMAKE_COMMAND}
      -DNODE=${PELORA_NODE} -DNPM=${PELORA_NPM} -DWEB_DIR=${PELORA_WEB_DIR}
      -DOUT_DIR=${PELORA_STATIC_DIR} -DSTAMP=${PELORA_WEB_STAMP}
      -P ${CMAKE_SOURCE_DIR}/cmake/BuildWebUi.cmake
    DEPENDS
      ${pelora_web_sources}
      ${PELORA_WEB_DIR}/package.json
      ${PELORA_WEB_DIR}/package-lock.json
      ${PELORA_WEB_DIR}/vite.config.js
      ${CMAKE_SOURCE_DIR}/cmake/BuildWebUi.cmake
    BYPRODUCTS ${PELORA_STATIC_DIR}
    COMMENT "Building the web UI into ${PELORA_STATIC_DIR}"
    VERBATIM)
  list(APPEND pelora_generator_depends ${PELORA_WEB_STAMP})
else()
  set(PELORA_STATIC_DIR "")
endif()

add_custom_command(
  OUTPUT ${PELORA_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND}
    -DSTATIC_DIR=${PELORA_STATIC_DIR} -DINSTALL_TPL=${PELORA_INSTALL_TPL}
    -DMANAGE_TPL=${PELORA_MANAGE_TPL} -DOUTPUT=${PELORA_ASSETS_CPP}
    -P ${PELORA_ASSETS_GENERATOR}
  DEPENDS ${pelora_generator_depends}
  COMMENT "Embedding the page templates and the static tree"
  VERBATIM)

add_library(pelora_assets STATIC ${PELORA_ASSETS_CPP})
target_include_directories(pelora_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
