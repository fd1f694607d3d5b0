# The web client inside the executable.
#
# The client is built from web/ by npm into <build>/web-dist (never into the source tree), or
# taken ready-made from MS_WEB_DIST. Its files reach the executable through the assembler's
# .incbin (cmake/EmbedWebGen.cmake writes the table at build time, once the client's file
# names are known), so no byte of it passes through the C++ compiler.
#
# Without node_modules (scripts/setup not run) a stub page is embedded instead, so the server
# still starts; scripts/test always builds the real client.

set(MS_WEB_DIST "" CACHE PATH "an already built web client to embed; empty: build web/ with npm")

function(ms_embed_web target)
  set(web ${CMAKE_SOURCE_DIR}/web)
  set(generated ${CMAKE_BINARY_DIR}/generated/server_dist_files.cpp)

  if(MS_WEB_DIST)
    if(NOT EXISTS ${MS_WEB_DIST}/index.html)
      message(FATAL_ERROR "MS_WEB_DIST=${MS_WEB_DIST} holds no index.html: build the web client there first")
    endif()
    set(dist ${MS_WEB_DIST})
  else()
    find_program(MS_NPM npm)
    if(MS_NPM AND EXISTS ${web}/node_modules/.bin/vite)
      set(dist ${CMAKE_BINARY_DIR}/web-dist)
      file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${web}/src/* ${web}/public/*)
      list(APPEND inputs ${web}/index.html ${web}/package.json ${web}/package-lock.json
                         ${web}/vite.config.ts ${web}/tsconfig.json)
      add_custom_command(
        OUTPUT ${dist}/index.html
        COMMAND ${MS_NPM} run --silent build -- --outDir ${dist} --emptyOutDir --logLevel warn
        WORKING_DIRECTORY ${web}
        DEPENDS ${inputs}
        COMMENT "Building the web client into ${dist}"
        VERBATIM)
    else()
      message(WARNING "web/node_modules is missing (run scripts/setup, then cmake again): "
                      "embedding a stub page instead of the web client")
      set(dist ${CMAKE_BINARY_DIR}/web-stub)
      file(MAKE_DIRECTORY ${dist}/assets)
      file(WRITE ${dist}/index.html
        "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"UTF-8\"><title>web client not built</title></head>\n"
        "<body><p>网页客户端未构建（web client not built）：请运行 scripts/setup 后重新构建。</p></body></html>\n")
      configure_file(${web}/public/favicon.svg ${dist}/favicon.svg COPYONLY)
    endif()
  endif()

  # The table names the files relative to the folder the compiler runs in (the build folder
  # under Ninja, the target's own folder under make), so that its text is the same in every
  # clone and a fresh clone's build takes its object from the compiler cache.
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(compile_dir ${CMAKE_BINARY_DIR})
  else()
    set(compile_dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DDIST=${dist} -DOUT=${generated} -DBASE=${compile_dir} -P ${CMAKE_SOURCE_DIR}/cmake/EmbedWebGen.cmake
    DEPENDS ${dist}/index.html ${CMAKE_SOURCE_DIR}/cmake/EmbedWebGen.cmake
    COMMENT "Embedding the web client from ${dist}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
  # The tests compare the embedded bytes with the files they came from.
  set(MS_WEB_DIST_EMBEDDED ${dist} CACHE INTERNAL "the web client folder embedded into the executable")
endfunction()
