// Where the web view listens: "HOST:PORT", "[IPv6]:PORT" or ":PORT".
#pragma once

#include <string>

namespace quarnel {
namespace tool {

struct ListenAddress {
  std::string strHost = "127.0.0.1";
  int nPort = 8080;
};

// False with a reason for anything that is not a numeric address (or
// localhost) and a port 1 to 65535.
bool ParseListenAddress(const std::string& strText, ListenAddress* pAddress, std::string* pError);
// 127.0.0.0/8, ::1 and localhost: reachable from this machine only.
bool IsLoopback(const std::string& strHost);

}  // namespace tool
}  // namespace quarnel
