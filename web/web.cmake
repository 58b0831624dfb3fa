# The calculator as a web page: the program's sources with the browser host, compiled to
# WebAssembly, and the speaker's synthesizer as a small module of its own for the audio
# worklet. Included by the top-level CMakeLists.txt under emcmake; nothing of the terminal
# build (the terminal host, the sound card, the tests) takes part.
#
# The modules are built into ${CMAKE_BINARY_DIR}/modules; web/build_site.mjs puts them, the
# page's script, style and worklet into one index.html in ${CMAKE_BINARY_DIR}/site, beside the
# manifest, the service worker and the icon, each also pre-compressed.

file(GLOB CALC_WEB_SOURCES CONFIGURE_DEPENDS
  app/*.cpp sound/*.cpp screen/*.cpp arith/*.cpp ops/*.cpp menu/*.cpp platform/pc/*.cpp
  platform/link/*.cpp platform/browser/*.cpp)
list(FILTER CALC_WEB_SOURCES EXCLUDE REGEX "platform/browser/speaker_worklet\\.cpp$")

# The smallest build that works: -Oz with link-time optimisation. Exceptions are JavaScript's
# (-fexceptions): the program's end unwinds with one, and WebAssembly's own exceptions do not
# combine with Asyncify in this tool chain.
set(CALC_WEB_FLAGS -Oz -flto -fexceptions)
# The program allocates little and seldom (copies of the screen, a few strings), so the small
# allocator serves it as well as the default one, at 2 KB less of the page; the page runs only
# where TextDecoder exists, and hands the module nothing but its own instantiation.
set(CALC_WEB_MODULES ${CMAKE_BINARY_DIR}/modules)

# The registers view's lines are made while the program waits, and never wait themselves. Yet
# Asyncify would instrument them, as it does whatever allocates or has a clean-up (an invoke_),
# for some 5 KB of the compressed page: they are built without exceptions, and named in
# web/asyncify-remove.txt (a name that no longer matches is a warning, and costs only size).
set_source_files_properties(platform/link/register_view.cpp
  platform/browser/browser_register_view.cpp PROPERTIES COMPILE_OPTIONS -fno-exceptions)
set(CALC_ASYNCIFY_REMOVE ${CMAKE_CURRENT_SOURCE_DIR}/web/asyncify-remove.txt)

# A classic script (no ES module): the page runs from a disk, where module scripts are refused.
add_executable(calculadora ${CALC_WEB_SOURCES})
target_include_directories(calculadora PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(calculadora PRIVATE ${CALC_WARNINGS} ${CALC_WEB_FLAGS})
target_compile_definitions(calculadora PRIVATE CALC_VERSION="${PROJECT_VERSION}")
target_link_options(calculadora PRIVATE ${CALC_WEB_FLAGS}
  -sASYNCIFY
  -sASYNCIFY_REMOVE=@${CALC_ASYNCIFY_REMOVE}
  -sASYNCIFY_STACK_SIZE=65536
  -sMALLOC=emmalloc
  -sTEXTDECODER=2
  -sINCOMING_MODULE_JS_API=[instantiateWasm]
  -sMODULARIZE -sEXPORT_NAME=createCalculator
  -sENVIRONMENT=web
  -sFILESYSTEM=0
  -sEXPORTED_FUNCTIONS=_calc_run,_calc_typed,_calc_registers_view
  -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString
  --no-entry)
set_target_properties(calculadora PROPERTIES SUFFIX ".js"
  RUNTIME_OUTPUT_DIRECTORY ${CALC_WEB_MODULES} LINK_DEPENDS ${CALC_ASYNCIFY_REMOVE})

add_executable(speaker platform/browser/speaker_worklet.cpp
  platform/speaker/speaker_synth.cpp platform/speaker/speaker_clock.cpp)
target_include_directories(speaker PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(speaker PRIVATE ${CALC_WARNINGS} -Oz -flto)
target_link_options(speaker PRIVATE -Oz -flto -sSTANDALONE_WASM --no-entry)
set_target_properties(speaker PROPERTIES SUFFIX ".wasm"
  RUNTIME_OUTPUT_DIRECTORY ${CALC_WEB_MODULES})

find_program(CALC_NODE node REQUIRED)
set(CALC_WEB_SITE ${CMAKE_BINARY_DIR}/site)
set(CALC_WEB_INPUTS
  ${CMAKE_CURRENT_SOURCE_DIR}/web/build_site.mjs
  ${CMAKE_CURRENT_SOURCE_DIR}/web/index.html
  ${CMAKE_CURRENT_SOURCE_DIR}/web/page.js
  ${CMAKE_CURRENT_SOURCE_DIR}/web/page.css
  ${CMAKE_CURRENT_SOURCE_DIR}/web/speaker-worklet.js
  ${CMAKE_CURRENT_SOURCE_DIR}/web/sw.js
  ${CMAKE_CURRENT_SOURCE_DIR}/web/manifest.webmanifest
  ${CMAKE_CURRENT_SOURCE_DIR}/dist/calculadora.svg)
add_custom_command(OUTPUT ${CALC_WEB_SITE}/index.html
  COMMAND ${CALC_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web/build_site.mjs
    ${CALC_WEB_MODULES} ${CALC_WEB_SITE}
  DEPENDS ${CALC_WEB_INPUTS} calculadora speaker
    ${CALC_WEB_MODULES}/calculadora.js ${CALC_WEB_MODULES}/speaker.wasm
  COMMENT "Putting the page together in ${CALC_WEB_SITE}")
add_custom_target(site ALL DEPENDS ${CALC_WEB_SITE}/index.html)
