# Outside libraries, all from the distribution's packages.
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(SQLite3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
if(VXBAK_TESTS AND NOT VXBAK_FUZZ)
  find_package(GTest REQUIRED)
endif()
