#include "tools/serve/access_token.h"

#include <random>

namespace quarnel {
namespace tool {

std::string NewAccessToken() {
  static const char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string strToken;
  for (int i = 0; i < 4; ++i) {
    uint32_t nWord = random();
    for (int j = 0; j < 8; ++j, nWord >>= 4) strToken += kHex[nWord & 15];
  }
  return strToken;
}

bool TokenMatches(const std::string& strToken, const std::string& strGiven) {
  if (strToken.empty()) return false;
  // Every given byte is compared against the token (taken round), and a
  // length that differs spoils the result without leaving the loop early.
  unsigned int nDiffer = strToken.size() == strGiven.size() ? 0u : 1u;
  for (size_t i = 0; i < strGiven.size(); ++i) {
    nDiffer |= static_cast<unsigned char>(strGiven[i]) ^
               static_cast<unsigned char>(strToken[i % strToken.size()]);
  }
  return nDiffer == 0;
}

}  // namespace tool
}  // namespace quarnel
