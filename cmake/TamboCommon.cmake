# One place for the build settings every target shares.
option(TAMBO_WERROR "Treat warnings as errors" OFF)
if(DEFINED ENV{CI})
  set(TAMBO_WERROR ON CACHE BOOL "" FORCE)
endif()

set(TAMBO_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

add_library(tambo_common INTERFACE)
target_compile_features(tambo_common INTERFACE cxx_std_20)
target_compile_options(tambo_common INTERFACE -Wall -Wextra $<$<BOOL:${TAMBO_WERROR}>:-Werror>)
# GCC 12 at -O3 (Release) reports -Wrestrict on string concatenations that cannot overlap
# (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tambo_common INTERFACE $<$<CONFIG:Release>:-Wno-restrict>)
endif()

if(TAMBO_SANITIZE)
  target_compile_options(tambo_common INTERFACE -fsanitize=${TAMBO_SANITIZE} -fno-omit-frame-pointer
                                                -fno-sanitize-recover=all)
  target_link_options(tambo_common INTERFACE -fsanitize=${TAMBO_SANITIZE})
endif()
