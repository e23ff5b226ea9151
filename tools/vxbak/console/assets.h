// The page's files (console/assets/), built into the program: the console
// serves them itself and fetches nothing from elsewhere.
#pragma once

#include <cstddef>
#include <string>

namespace vxconsole {

struct Asset {
  const char* path;  // "/app.js"
  const char* contentType;
  const unsigned char* data;
  size_t size;
};

// The file served at `path` ("/" is the page, index.html); null when none.
const Asset* FindAsset(const std::string& path);

}  // namespace vxconsole
