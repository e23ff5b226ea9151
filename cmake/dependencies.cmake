# Outside libraries. On Linux they come from the distribution's packages; the
# Windows build links static libraries: zlib from the distribution's MinGW
# package, the others built from the distribution's source packages into the
# cache that scripts/build-windows-deps.sh fills (the toolchain file puts it on
# the find root). Both builds name them with the same targets:
#   ZLIB::ZLIB  Libdeflate::Libdeflate  OpenSSL::Crypto  SQLite::SQLite3  Minizip::Minizip  GTest::gtest  GTest::gmock
# and, for the fleet commands, CURL::libcurl and nlohmann_json::nlohmann_json
# (on Linux found where those commands are built).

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
  # libcurl with TLS by Schannel: sockets, certificates, the crypto API.
  vx_static_import(CURL::libcurl curl curl/curl.h SYSTEM_LIBS ws2_32 crypt32 bcrypt advapi32)
  set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
  # nlohmann-json is header-only: Debian's headers serve both builds. A cross
  # build must not search /usr/include as a whole, so it sees that one folder
  # alone, through a link in the build tree.
  find_path(vx_json_host_include nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(vx_json_include ${CMAKE_BINARY_DIR}/nlohmann-json-include)
  file(MAKE_DIRECTORY ${vx_json_include})
  file(CREATE_LINK ${vx_json_host_include}/nlohmann ${vx_json_include}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${vx_json_include})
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
