# Placeholder until the web UI pipeline lands: an empty static tree and the two page templates.
set(PELORA_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
file(WRITE ${PELORA_ASSETS_CPP} "#include \"routers/embedded_assets.h\"\nnamespace pelora::assets {\nstd::span<const Asset> StaticTree() { return {}; }\nstd::string_view InstallTemplate() { return \"\"; }\nstd::string_view ManageTemplate() { return \"\"; }\n}\n")
add_library(pelora_assets STATIC ${PELORA_ASSETS_CPP})
target_include_directories(pelora_assets PUBLIC ${CMAKE_SOURCE_DIR}/src)
