# Outside libraries. On Linux they come from the distribution's packages; the
# Windows build links static libraries: zlib from the distribution's MinGW
# package, the others built from the distribution's source packages into the
# cache that scripts/build-windows-deps.sh fills (the toolchain file puts it on
# the find root). Both builds name them with the same targets:
#   ZLIB::ZLIB  Libdeflate::Libdeflate  OpenSSL::Crypto  SQLite::SQLite3  Minizip::Minizip  GTest::gtest  GTest::gmock

if(WIN32)
  # A static library as an imported target, with the headers it needs and the
  # system libraries it links against.
  function(vx_static_import target library header)
    cmake_parse_arguments(ARG "" "HEADER_SUBDIR" "SYSTEM_LIBS" ${ARGN})
    string(MAKE_C_IDENTIFIER "${target}" var)
    find_library(${var}_LIBRARY NAMES lib${library}.a REQUIRED)
    find_path(${var}_INCLUDE_DIR NAMES ${header} PATH_SUFFIXES ${ARG_HEADER_SUBDIR} REQUIRED)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${${var}_LIBRARY}"
                                               INTERFACE_INCLUDE_DIRECTORIES "${${var}_INCLUDE_DIR}")
    if(ARG_SYSTEM_LIBS)
      set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARG_SYSTEM_LIBS}")
    endif()
    message(STATUS "${target}: ${${var}_LIBRARY}")
  endfunction()

  vx_static_import(ZLIB::ZLIB z zlib.h)
  vx_static_import(Libdeflate::Libdeflate deflate libdeflate.h)
  vx_static_import(OpenSSL::Crypto crypto openssl/evp.h SYSTEM_LIBS ws2_32 gdi32 crypt32 advapi32 user32)
  vx_static_import(SQLite::SQLite3 sqlite3 sqlite3.h)
  vx_static_import(Minizip::Minizip minizip unzip.h HEADER_SUBDIR minizip SYSTEM_LIBS ZLIB::ZLIB)
  # Both spellings of the include, <unzip.h> and <minizip/unzip.h>, work as on Linux.
  get_filename_component(vx_minizip_parent "${Minizip_Minizip_INCLUDE_DIR}" DIRECTORY)
  set_property(TARGET Minizip::Minizip APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${vx_minizip_parent}")
else()
  find_package(ZLIB REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(SQLite3 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
  # libdeflate compresses entries in whole pieces; zlib still inflates.
  pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
  add_library(Libdeflate::Libdeflate INTERFACE IMPORTED GLOBAL)
  target_link_libraries(Libdeflate::Libdeflate INTERFACE PkgConfig::LIBDEFLATE)
  add_library(Minizip::Minizip INTERFACE IMPORTED GLOBAL)
  target_link_libraries(Minizip::Minizip INTERFACE PkgConfig::MINIZIP)
endif()

# std::thread: the archive writer's deflate workers.
find_package(Threads REQUIRED)

if(VXBAK_TESTS AND NOT VXBAK_FUZZ)
  find_package(GTest REQUIRED)
endif()
