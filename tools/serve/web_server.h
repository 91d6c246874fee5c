// The web view's HTTP server: the page, the JSON endpoints (the documents
// of --json), live fragmented-MP4 streams with byte ranges, and clip
// downloads, all from the archive's snapshots; read-only throughout.
#pragma once

#include <memory>
#include <string>

#include "tools/serve/archive.h"
#include "tools/serve/listen_address.h"
#include "tools/serve/stream_limiter.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quarnel {
namespace tool {

struct WebServerOptions {
  ListenAddress address;
  std::string strToken;  // empty: no token asked for (loopback only)
  int nMaxStreams = 4;
};

class WebServer {
 public:
  WebServer(Archive* pArchive, WebServerOptions options);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds the address; false with a reason.
  bool Bind(std::string* pError);
  int Port() const { return m_nPort; }
  // Serves until Stop; runs on the calling thread.
  void Serve();
  void Stop();

 private:
  void AddRoutes();
  bool Authorized(const httplib::Request& request) const;
  void Stream(const httplib::Request& request, httplib::Response& response, bool bDownload);
  void Locate(const httplib::Request& request, httplib::Response& response);

  Archive* m_pArchive;
  WebServerOptions m_options;
  StreamLimiter m_limiter;
  std::unique_ptr<httplib::Server> m_pServer;
  int m_nPort = 0;
};

}  // namespace tool
}  // namespace quarnel
