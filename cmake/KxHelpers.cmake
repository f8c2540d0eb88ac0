# Compiler settings shared by every target of the project.

if(WIN32)
  enable_language(RC)
  # Header-only host libraries reach the cross compiler through a folder of
  # symlinks: the host's whole include folder would bring glibc's headers.
  set(KX_HOST_INCLUDE "${CMAKE_BINARY_DIR}/hostinc")
  foreach(dir boost nlohmann CLI)
    if(EXISTS "/usr/include/${dir}" AND NOT EXISTS "${KX_HOST_INCLUDE}/${dir}")
      file(MAKE_DIRECTORY "${KX_HOST_INCLUDE}")
      file(CREATE_LINK "/usr/include/${dir}" "${KX_HOST_INCLUDE}/${dir}" SYMBOLIC)
    endif()
  endforeach()
  include_directories(SYSTEM "${KX_HOST_INCLUDE}")
  add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Self-contained binaries: C and C++ runtimes and winpthreads linked in.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(KX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# Fuzzing: every source carries the coverage instrumentation that guides
# libFuzzer; only the fuzz targets link the fuzzer's main.
if(KX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KX_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(KX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# GoogleTest: the system's package natively; for the cross build, compiled
# from the sources that Debian's googletest package ships.
macro(kx_find_gtest)
  if(WIN32)
    if(NOT TARGET gtest)
      set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
    endif()
    set(KX_GTEST gtest)
    set(KX_GTEST_MAIN gtest_main)
    set(KX_GMOCK gmock)
  else()
    find_package(GTest REQUIRED)
    set(KX_GTEST GTest::gtest)
    set(KX_GTEST_MAIN GTest::gtest_main)
    set(KX_GMOCK GTest::gmock)
  endif()
endmacro()
