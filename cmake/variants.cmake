# Build variants of the whole tree, each in its own build directory:
#
#   -DQUORVANE_SANITIZE=address,undefined   AddressSanitizer + UBSan
#   -DQUORVANE_SANITIZE=thread              ThreadSanitizer
#   -DQUORVANE_FUZZ=ON                      libFuzzer target (tests/trust/fuzz), with ASan
#
# Every object of the build is instrumented, the fit included.  A sanitizer
# report is fatal (-fno-sanitize-recover=all): the process stops at the
# first one, so a report can never pass unnoticed as a successful test.
# Meant for clang; the fuzzer needs it.  None of these flags is set unless
# its option is on, and the floating-point options of the top level still
# apply to every variant.

set(QUORVANE_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as for -fsanitize= (address,undefined or thread)")
option(QUORVANE_FUZZ "Build the libFuzzer target, with ASan" OFF)

set(_quorvane_san "")
if(QUORVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUORVANE_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(QUORVANE_SANITIZE AND NOT QUORVANE_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "QUORVANE_FUZZ runs with address; QUORVANE_SANITIZE=${QUORVANE_SANITIZE} cannot be combined with it")
  endif()
  # ASan alone: UBSan cost a quarter of the executions and four times the
  # build; tools/test.d/40-fuzz.sh replays every input the fuzzer keeps
  # under ASan + UBSan (build-asan) instead.
  set(_quorvane_san "address")
  # Coverage feedback for every object; the fuzz target alone links the
  # fuzzer's main (tests/trust/CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link)
elseif(QUORVANE_SANITIZE)
  set(_quorvane_san "${QUORVANE_SANITIZE}")
endif()

if(_quorvane_san)
  if(_quorvane_san MATCHES "thread" AND _quorvane_san MATCHES "address")
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot share a build")
  endif()
  add_compile_options(-fsanitize=${_quorvane_san} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${_quorvane_san})
  # Executables carry the sanitizer runtime themselves.  A shared library
  # cannot under clang, so quorvane.so is linked against the runtime's
  # shared build (it then resolves every symbol, as --no-undefined wants);
  # a host process that loads it must preload that runtime.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS " -shared-libsan")
  endif()
  set(QUORVANE_SANITIZERS "${_quorvane_san}")
  message(STATUS "quorvane: sanitizers ${_quorvane_san}")
endif()
unset(_quorvane_san)
