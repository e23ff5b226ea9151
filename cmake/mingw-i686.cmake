# Cross build of 32-bit Windows binaries with Debian's MinGW-w64 compilers.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
# The posix-threads variant is used because the C++ runtime's std::mutex and
# std::thread need it. Libraries the distribution does not ship for MinGW come
# from the dependency cache that scripts/build-windows-deps.sh fills.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(VXBAK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VXBAK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VXBAK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VXBAK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VXBAK_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VXBAK_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Where the cached dependency build installed its headers and static libraries.
if(DEFINED ENV{VXBAK_DEPS_CACHE})
  set(VXBAK_DEPS_PREFIX "$ENV{VXBAK_DEPS_CACHE}/prefix")
else()
  set(VXBAK_DEPS_PREFIX "$ENV{HOME}/.cache/vxbak-mingw-deps/prefix")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VXBAK_MINGW_TRIPLE} ${VXBAK_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every binary carries its own C and C++ runtime and thread library, so it needs
# nothing beside it but the system's DLLs and the project's other modules.
# (-static picks static archives over import libraries; the system DLLs' import
# libraries are the only archives there are for them, so they stay imports.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs the Windows programs under Wine, in the project's private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
