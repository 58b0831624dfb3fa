# The calculator as a web page: the program's sources with the browser host, compiled to
# WebAssembly, and the speaker's synthesizer as a small module of its own for the audio
# worklet. Included by the top-level CMakeLists.txt under emcmake; nothing of the terminal
# build (the terminal host, SDL, the tests) takes part.
#
# The site is assembled in ${CMAKE_BINARY_DIR}/site: the page, its script and style, the two
# modules, and the terminal widget copied from web/node_modules (npm ci in web/ first).

file(GLOB CALC_WEB_SOURCES CONFIGURE_DEPENDS
  app/*.cpp sound/*.cpp screen/*.cpp arith/*.cpp ops/*.cpp menu/*.cpp platform/pc/*.cpp)
list(APPEND CALC_WEB_SOURCES
  platform/terminal/terminal_charset.cpp
  platform/terminal/terminal_input.cpp
  platform/terminal/machine_link.cpp
  platform/terminal/terminal_renderer.cpp
  platform/browser/browser_host.cpp
  platform/browser/main.cpp)

# The smallest build that works: -Oz with link-time optimisation. Exceptions are JavaScript's
# (-fexceptions): the program's end unwinds with one, and WebAssembly's own exceptions do not
# combine with Asyncify in this tool chain.
set(CALC_WEB_FLAGS -Oz -flto -fexceptions)

add_executable(calculadora ${CALC_WEB_SOURCES})
target_include_directories(calculadora PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(calculadora PRIVATE ${CALC_WARNINGS} ${CALC_WEB_FLAGS})
target_compile_definitions(calculadora PRIVATE CALC_VERSION="${PROJECT_VERSION}")
target_link_options(calculadora PRIVATE ${CALC_WEB_FLAGS}
  -sASYNCIFY
  -sASYNCIFY_STACK_SIZE=65536
  -sMODULARIZE -sEXPORT_ES6 -sEXPORT_NAME=createCalculator
  -sENVIRONMENT=web
  -sFILESYSTEM=0
  -sEXPORTED_FUNCTIONS=_calc_run
  -sEXPORTED_RUNTIME_METHODS=ccall
  --no-entry)
set_target_properties(calculadora PROPERTIES SUFFIX ".js"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/site)

add_executable(speaker platform/browser/speaker_worklet.cpp
  platform/speaker/speaker_synth.cpp platform/speaker/speaker_clock.cpp)
target_include_directories(speaker PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(speaker PRIVATE ${CALC_WARNINGS} -Oz -flto)
target_link_options(speaker PRIVATE -Oz -flto -sSTANDALONE_WASM --no-entry)
set_target_properties(speaker PROPERTIES SUFFIX ".wasm"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/site)

set(CALC_WEB_XTERM ${CMAKE_CURRENT_SOURCE_DIR}/web/node_modules/@xterm/xterm)
if(NOT EXISTS ${CALC_WEB_XTERM}/lib/xterm.mjs)
  message(FATAL_ERROR "web/node_modules lacks @xterm/xterm: run npm ci in web/ (./web.sh does)")
endif()
set(CALC_WEB_PAGE_FILES index.html page.js page.css speaker-worklet.js)
set(CALC_WEB_SITE_FILES)
foreach(f ${CALC_WEB_PAGE_FILES})
  list(APPEND CALC_WEB_SITE_FILES ${CMAKE_BINARY_DIR}/site/${f})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/site/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/web/${f} ${CMAKE_BINARY_DIR}/site/${f}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/${f})
endforeach()
foreach(f lib/xterm.mjs css/xterm.css)
  get_filename_component(name ${f} NAME)
  list(APPEND CALC_WEB_SITE_FILES ${CMAKE_BINARY_DIR}/site/${name})
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/site/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${CALC_WEB_XTERM}/${f} ${CMAKE_BINARY_DIR}/site/${name}
    DEPENDS ${CALC_WEB_XTERM}/${f})
endforeach()
add_custom_target(site ALL DEPENDS ${CALC_WEB_SITE_FILES} calculadora speaker)
