# The fuzzers: fuzz/NAME_fuzzer.cpp, each linked with the checks they share and the same library
# as the program (so that no file is missing from a list of their own), with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer. clang only, in a build folder of their own,
# since the library is built for them with the fuzzer's coverage and the sanitizers:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCALC_FUZZ=ON -DCALC_TESTS=OFF -DCALC_BENCH=OFF
#   cmake --build build-fuzz --target fuzzers
# fuzz/run.sh does this and runs them.
if(NOT CALC_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(STATUS "CALC_FUZZ: the fuzzers need clang (CXX=clang++), not ${CMAKE_CXX_COMPILER_ID}: "
                 "they are not built")
  return()
endif()
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
check_cxx_source_compiles(
  "#include <cstddef>
   #include <cstdint>
   extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
  CALC_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT CALC_HAVE_LIBFUZZER)
  message(STATUS "CALC_FUZZ: clang's libFuzzer was not found (Debian: libclang-rt-dev): "
                 "the fuzzers are not built")
  return()
endif()

set(CALC_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
target_compile_options(calc PRIVATE -fsanitize=fuzzer-no-link ${CALC_FUZZ_SANITIZERS}
                       -fno-omit-frame-pointer)
target_link_options(calc PUBLIC -fsanitize=address,undefined)

add_custom_target(fuzzers)
file(GLOB CALC_FUZZERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*_fuzzer.cpp)
foreach(source ${CALC_FUZZERS})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/checks.cpp)
  target_compile_options(${name} PRIVATE ${CALC_WARNINGS} -fsanitize=fuzzer
                         ${CALC_FUZZ_SANITIZERS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE calc)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
endforeach()
