# Writes OUTPUT, a C++ source holding every file of ASSETS_DIR as a byte
# array, with the table that FindAsset (console/assets.h) searches.
#   cmake -DASSETS_DIR=... -DOUTPUT=... -P embed_assets.cmake
file(GLOB names RELATIVE ${ASSETS_DIR} ${ASSETS_DIR}/*)
list(SORT names)
set(arrays "")
set(table "")
set(index 0)
foreach(name ${names})
  if(name MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(name MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(name MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(name MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(name MATCHES "\\.png$")
    set(type "image/png")
  else()
    message(FATAL_ERROR "console asset ${name}: no content type for this kind of file")
  endif()
  file(READ ${ASSETS_DIR}/${name} hex HEX)
  file(SIZE ${ASSETS_DIR}/${name} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${name}\", \"${type}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new
"// Written at build time by console/embed_assets.cmake from console/assets/.
#include \"console/assets.h\"

namespace vxconsole {

namespace {

${arrays}
const Asset kAssets[] = {
${table}};

}  // namespace

const Asset* FindAsset(const std::string& path) {
  std::string wanted = path == \"/\" ? std::string(\"/index.html\") : path;
  for (const Asset& asset : kAssets) {
    if (wanted == asset.path) return &asset;
  }
  return nullptr;
}

}  // namespace vxconsole
")
# Rewritten only when it changed, so that an unchanged page builds nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
