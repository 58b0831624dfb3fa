# The calculator as a web page: the program's sources with the browser host and the speaker's
# synthesizer, compiled to one WebAssembly module, which the audio worklet instantiates too.
# Included by the top-level CMakeLists.txt under emcmake; nothing of the terminal build (the
# terminal host, the sound card, the tests) takes part.
#
# The module is built into ${CMAKE_BINARY_DIR}/modules; web/build_site.mjs puts it, the
# page's script, style and worklet into one index.html in ${CMAKE_BINARY_DIR}/site, beside the
# manifest, the service worker and the icon, each also pre-compressed.

file(GLOB CALC_WEB_SOURCES CONFIGURE_DEPENDS
  app/*.cpp sound/*.cpp screen/*.cpp arith/*.cpp ops/*.cpp menu/*.cpp platform/pc/*.cpp
  platform/link/*.cpp platform/browser/*.cpp)
list(APPEND CALC_WEB_SOURCES platform/speaker/speaker_synth.cpp platform/speaker/speaker_clock.cpp)

# The smallest build that works: -Oz with link-time optimisation, without exceptions and RTTI
# (the program's end leaves the module by a JavaScript exception instead, RunInBrowser).
set(CALC_WEB_FLAGS -Oz -flto -fno-exceptions -fno-rtti)
# The program allocates little and seldom (copies of the screen, a few strings), so the small
# allocator serves it as well as the default one, at 2 KB less of the page; the page runs only
# where TextDecoder exists, and hands the module nothing but its own instantiation.
set(CALC_WEB_LINK_FLAGS ${CALC_WEB_FLAGS}
  -sASYNCIFY
  -sASYNCIFY_STACK_SIZE=65536
  -sMALLOC=emmalloc
  -sTEXTDECODER=2
  -sINCOMING_MODULE_JS_API=[instantiateWasm]
  -sMODULARIZE -sEXPORT_NAME=createCalculator
  -sENVIRONMENT=web
  -sFILESYSTEM=0
  -sEXPORTED_FUNCTIONS=_calc_run,_calc_typed,_speaker_function,_calc_registers_view
  -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString
  --no-entry)
set(CALC_WEB_MODULES ${CMAKE_BINARY_DIR}/modules)

add_library(calculadora-objects OBJECT ${CALC_WEB_SOURCES})
target_include_directories(calculadora-objects PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(calculadora-objects PRIVATE ${CALC_WARNINGS} ${CALC_WEB_FLAGS})
target_compile_definitions(calculadora-objects PRIVATE CALC_VERSION="${PROJECT_VERSION}")

# Asyncify instruments only the functions that can be on the stack when the program waits for
# the page: web/asyncify_paths.mjs finds them in a first link that keeps the functions' names.
add_executable(calculadora-names $<TARGET_OBJECTS:calculadora-objects>)
target_link_options(calculadora-names PRIVATE ${CALC_WEB_LINK_FLAGS} --profiling-funcs)
set_target_properties(calculadora-names PROPERTIES SUFFIX ".js"
  RUNTIME_OUTPUT_DIRECTORY ${CALC_WEB_MODULES}/names)
find_program(CALC_WASM_DIS wasm-dis REQUIRED)
find_program(CALC_NODE node REQUIRED)
set(CALC_ASYNCIFY_LIST ${CALC_WEB_MODULES}/asyncify-paths.txt)
add_custom_command(OUTPUT ${CALC_ASYNCIFY_LIST}
  COMMAND ${CALC_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/web/asyncify_paths.mjs ${CALC_WASM_DIS}
    ${CALC_WEB_MODULES}/names/calculadora-names.wasm ${CALC_ASYNCIFY_LIST}
  DEPENDS calculadora-names ${CMAKE_CURRENT_SOURCE_DIR}/web/asyncify_paths.mjs
  COMMENT "Finding the functions that can wait")
add_custom_target(asyncify-paths DEPENDS ${CALC_ASYNCIFY_LIST})

# A classic script (no ES module): the page runs from a disk, where module scripts are refused.
add_executable(calculadora $<TARGET_OBJECTS:calculadora-objects>)
target_link_options(calculadora PRIVATE ${CALC_WEB_LINK_FLAGS}
  -sASYNCIFY_ONLY=@${CALC_ASYNCIFY_LIST})
add_dependencies(calculadora asyncify-paths)
set_target_properties(calculadora PROPERTIES SUFFIX ".js" LINK_DEPENDS ${CALC_ASYNCIFY_LIST}
  RUNTIME_OUTPUT_DIRECTORY ${CALC_WEB_MODULES})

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
  DEPENDS ${CALC_WEB_INPUTS} calculadora ${CALC_WEB_MODULES}/calculadora.js
  COMMENT "Putting the page together in ${CALC_WEB_SITE}")
add_custom_target(site ALL DEPENDS ${CALC_WEB_SITE}/index.html)
