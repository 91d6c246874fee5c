// The web view's page, script and style sheet, built into the tool from
// tools/serve/page, so that nothing a request names is read from the disk.
#pragma once

#include <cstddef>
#include <string>

namespace quarnel {
namespace tool {

struct PageAsset {
  const char* pszPath;  // "/", "/app.js", "/style.css"
  const char* pszType;
  const unsigned char* pData;
  size_t nSize;
};

// Null for a path that is not one of them.
const PageAsset* FindPageAsset(const std::string& strPath);

}  // namespace tool
}  // namespace quarnel
