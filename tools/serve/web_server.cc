/*
 * Serves the page, JSON reports and MP4 streams over HTTP GET routes. The pre-routing handler sets
 * common headers and checks the token before a route runs. Handlers that show recordings answer
 * from the archive's current snapshot; Locate and Stream also take a limiter slot, which their
 * ClipStream keeps together with the snapshot. Bind has to succeed before Serve, and Stop ends it.
 */
#include "tools/serve/web_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "common/packed_time.h"
#include "tools/json_output.h"
#include "tools/reports.h"
#include "tools/serve/access_token.h"
#include "tools/serve/clip_stream.h"
#include "tools/serve/page_assets.h"
#include "tools/serve/request_params.h"
#include "tools/timeline/timeline_svg.h"
#include "tools/tool_common.h"

namespace quarnel {
namespace tool {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// The longest range a stream, a download or a time table may ask for.
constexpr int64_t kMaxRangeMs = 6 * 3600 * 1000LL;
// The most bytes one range request is answered with; a client asks again
// for the rest.
constexpr uint64_t kRangeWindow = 8 << 20;
constexpr char kTokenCookie[] = "quarnel_token";

void Refuse(Response& response, int nStatus, const std::string& strText) {
  response.status = nStatus;
  response.set_content(strText + "\n", "text/plain; charset=utf-8");
}

void SendJson(Response& response, const json& document) {
  response.set_content(document.dump(), "application/json");
}

bool HasChannel(const Catalog& catalog, uint32_t dwID) {
  for (const ChannelTimeline& channel : catalog.vChannels) {
    if (channel.dwID == dwID) return true;
  }
  return false;
}

std::string CookieToken(const Request& request) {
  const std::string strCookies = request.get_header_value("Cookie");
  const std::string strKey = std::string(kTokenCookie) + "=";
  size_t iAt = 0;
  while ((iAt = strCookies.find(strKey, iAt)) != std::string::npos) {
    // The name has to start a pair. In "xquarnel_token=1; quarnel_token=ab" the first hit follows
    // an x and is passed over, and the second gives ab.
    if (iAt == 0 || strCookies[iAt - 1] == ' ' || strCookies[iAt - 1] == ';') {
      const size_t iEnd = strCookies.find(';', iAt);
      return strCookies.substr(iAt + strKey.size(),
                               iEnd == std::string::npos ? std::string::npos : iEnd - iAt - strKey.size());
    }
    iAt += strKey.size();
  }
  return std::string();
}

// A clip's file name: the channel and the start, digits and dashes only.
std::string ClipName(uint32_t dwID, const PACKED_TIME& tFrom) {
  std::string strTime = IsoTimeText(tFrom);
  std::replace(strTime.begin(), strTime.end(), ':', '-');
  std::replace(strTime.begin(), strTime.end(), 'T', '_');
  return "channel" + std::to_string(dwID) + "_" + strTime + ".mp4";
}

void Note(const std::string& strText) {
  printf("%s %s\n", FormatTime(LocalTimeNow()).c_str(), strText.c_str());
  fflush(stdout);
}

// The range a stream request names, checked: a channel that has
// recordings, a start, and an end no more than kMaxRangeMs after it (the
// end defaults to that much when it may be left out).
struct StreamRange {
  uint32_t dwID = 0;
  PACKED_TIME tFrom = {};
  PACKED_TIME tTo = {};
};

// On false the response already holds the refusal, so the caller has only to return. pszFrom names
// the start parameter; with bToAllowed false, "to" is never taken and Done refuses it as unknown.
bool TakeStreamRange(const Request& request, const Catalog& catalog, const char* pszFrom,
                     bool bToRequired, bool bToAllowed, StreamRange* pRange, Response& response) {
  RequestParams params(request.params);
  bool bFrom = false;
  bool bTo = false;
  // The checks stop at the first failure, whose message Error() then gives. Done comes last
  // because it knows only the names taken before it.
  if (!params.Channel(&pRange->dwID) || !params.Time(pszFrom, true, &pRange->tFrom, &bFrom) ||
      (bToAllowed && !params.Time("to", bToRequired, &pRange->tTo, &bTo)) || !params.Done()) {
    Refuse(response, 400, params.Error());
    return false;
  }
  const int64_t iFrom = TimeToEpochMs(pRange->tFrom);
  const int64_t iTo = bTo ? TimeToEpochMs(pRange->tTo) : iFrom + kMaxRangeMs;
  // Tested before the span: a start that gave a negative time could still look valid once the
  // default six hours are added to it.
  if (iFrom < 0 || iTo < 0) {
    Refuse(response, 400, "times must lie between 1970 and 3000");
    return false;
  }
  if (iTo <= iFrom) {
    Refuse(response, 400, "to must be later than from");
    return false;
  }
  if (iTo - iFrom > kMaxRangeMs) {
    Refuse(response, 400, "a range may span at most 6 hours");
    return false;
  }
  if (!bTo) pRange->tTo = EpochMsToTime(iTo);
  // Looked up last, so a malformed request gets 400 whatever channel it names, and 404 means a
  // well-formed one.
  if (!HasChannel(catalog, pRange->dwID)) {
    Refuse(response, 404, "channel " + std::to_string(pRange->dwID) + " has no recordings");
    return false;
  }
  return true;
}

}  // namespace

// The limiter reads m_options, not the parameter, which has been moved from by then; m_options
// must therefore be initialised before it.
WebServer::WebServer(Archive* pArchive, WebServerOptions options)
    : m_pArchive(pArchive),
      m_options(std::move(options)),
      m_limiter(m_options.nMaxStreams),
      m_pServer(std::make_unique<httplib::Server>()) {
  // Every stream holds a worker for as long as it runs; the rest serve the
  // page and its JSON.
  const int nWorkers = m_options.nMaxStreams + 8;
  // The server takes over the pool this returns and deletes it. With 4 streams allowed there are
  // 12 workers, so 8 are left for short requests when the streams are full.
  m_pServer->new_task_queue = [nWorkers] { return new httplib::ThreadPool(nWorkers); };
  // A worker stays with its connection between requests, so an idle one is dropped after 2 seconds
  // to free the worker.
  m_pServer->set_keep_alive_timeout(2);
  m_pServer->set_read_timeout(10);
  m_pServer->set_payload_max_length(4096);
  AddRoutes();
}

WebServer::~WebServer() = default;

// Separate from Serve, so that a port that cannot be had is reported before the blocking call.
// m_nPort is set only when the bind succeeded.
bool WebServer::Bind(std::string* pError) {
  if (!m_pServer->bind_to_port(m_options.address.strHost.c_str(), m_options.address.nPort)) {
    *pError = "cannot listen on " + m_options.address.strHost + ":" +
              std::to_string(m_options.address.nPort);
    return false;
  }
  m_nPort = m_options.address.nPort;
  return true;
}

// Blocks the calling thread until the server stops, so Stop has to come from another one.
void WebServer::Serve() { m_pServer->listen_after_bind(); }

void WebServer::Stop() { m_pServer->stop(); }

// The first source present decides alone: a wrong token parameter is not made good by a right
// header or cookie. A header of another scheme leaves strGiven empty, and TokenMatches then fails
// on the length.
bool WebServer::Authorized(const Request& request) const {
  std::string strGiven;
  if (request.has_param("token")) {
    strGiven = request.get_param_value("token");
  } else if (request.has_header("Authorization")) {
    const std::string strHeader = request.get_header_value("Authorization");
    if (strHeader.compare(0, 7, "Bearer ") == 0) strGiven = strHeader.substr(7);
  } else {
    strGiven = CookieToken(request);
  }
  return TokenMatches(m_options.strToken, strGiven);
}

void WebServer::AddRoutes() {
  httplib::Server& server = *m_pServer;
  // Unhandled lets routing go on and Handled ends the request here. The headers are set first, so
  // refusals carry them too.
  server.set_pre_routing_handler([this](const Request& request, Response& response) {
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-store");
    // An empty token turns the check off. It has to be tested here, because TokenMatches refuses
    // everything when the token is empty.
    if (m_options.strToken.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (!Authorized(request)) {
      Refuse(response, 401, "the access token is missing or wrong");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The page's own requests (its script, the video) then carry the token
    // as a cookie.
    if (request.has_param("token")) {
      // Reached only after the check passed, so a refused request gets no cookie.
      response.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + m_options.strToken +
                                            "; Path=/; HttpOnly; SameSite=Strict");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/api/drives", [](const Request& request, Response& response) {
    RequestParams params(request.params);
    if (!params.Done()) return Refuse(response, 400, params.Error());
    std::vector<DriveReport> vDrives;
    std::string strError;
    if (!CollectDrives(&vDrives, &strError)) return Refuse(response, 500, strError);
    SendJson(response, DrivesJson(vDrives));
  });

  server.Get("/api/status", [this](const Request& request, Response& response) {
    RequestParams params(request.params);
    if (!params.Done()) return Refuse(response, 400, params.Error());
    // Held in a local so that the snapshot, and with it the service, outlives the calls below even
    // if a refresh swaps in another.
    const auto pSnapshot = m_pArchive->Current();
    json document = DiskStatesJson(CollectDiskStates(pSnapshot->service.Get()));
    document["read_only"] = true;
    document["snapshot"] = IsoTime(pSnapshot->tMade);
    document["streams"] = {{"active", m_limiter.Active()}, {"limit", m_limiter.Limit()}};
    SendJson(response, document);
  });

  server.Get("/api/channels", [this](const Request& request, Response& response) {
    RequestParams params(request.params);
    if (!params.Done()) return Refuse(response, 400, params.Error());
    json channels = json::array();
    for (const ChannelTimeline& channel : m_pArchive->Current()->catalog.vChannels) {
      uint64_t nBytes = 0;
      for (const Segment& segment : channel.vSegments) nBytes += segment.nBytes;
      // A channel with no segments gets null for both times, as front() and back() need an
      // element.
      channels.push_back({{"channel", channel.dwID},
                          {"segments", channel.vSegments.size()},
                          {"bytes", nBytes},
                          {"first", channel.vSegments.empty() ? json(nullptr) : IsoTime(channel.vSegments.front().tStart)},
                          {"last", channel.vSegments.empty() ? json(nullptr) : IsoTime(channel.vSegments.back().tEnd)}});
    }
    SendJson(response, {{"channels", channels}});
  });

  server.Get("/api/timetable", [this](const Request& request, Response& response) {
    RequestParams params(request.params);
    uint32_t dwID = 0;
    // A bound that is left out keeps its value here, so a request with the channel alone covers
    // the widest range.
    PACKED_TIME tFrom = EarliestTime();
    PACKED_TIME tTo = LatestTime();
    bool bFrom = false;
    bool bTo = false;
    if (!params.Channel(&dwID) || !params.Time("from", false, &tFrom, &bFrom) ||
        !params.Time("to", false, &tTo, &bTo) || !params.Done()) {
      return Refuse(response, 400, params.Error());
    }
    if (!IsEarlier(tFrom, tTo)) return Refuse(response, 400, "to must be later than from");
    const auto pSnapshot = m_pArchive->Current();
    std::vector<Segment> vSegments;
    if (!ReadTimeTable(pSnapshot->service.Get(), dwID, tFrom, tTo, &vSegments)) {
      return Refuse(response, 503, "the read channel could not be opened");
    }
    SendJson(response, TimeTableJson(dwID, tFrom, tTo, vSegments));
  });

  server.Get("/api/timeline", [this](const Request& request, Response& response) {
    RequestParams params(request.params);
    if (!params.Done()) return Refuse(response, 400, params.Error());
    response.set_content(m_pArchive->Current()->strTimelineJson, "application/json");
  });

  server.Get("/api/timeline.svg", [this](const Request& request, Response& response) {
    RequestParams params(request.params);
    if (!params.Done()) return Refuse(response, 400, params.Error());
    const Catalog& catalog = m_pArchive->Current()->catalog;
    response.set_content(TimelineSvg(catalog, ViewOfCatalog(catalog, false, false, 1600)),
                         "image/svg+xml");
  });

  server.Get("/api/locate", [this](const Request& request, Response& response) {
    Locate(request, response);
  });
  server.Get("/api/stream", [this](const Request& request, Response& response) {
    Stream(request, response, false);
  });
  server.Get("/api/clip", [this](const Request& request, Response& response) {
    Stream(request, response, true);
  });

  // The page's files, from the tool itself; no other path exists.
  server.Get(R"(/.*)", [](const Request& request, Response& response) {
    // The pattern matches any path and the server tries GET routes in the order they were added,
    // so this one must stay the last.
    const PageAsset* pAsset = FindPageAsset(request.path);
    if (pAsset == nullptr) return Refuse(response, 404, "no such page");
    RequestParams params(request.params);
    if (!params.Done()) return Refuse(response, 400, params.Error());
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; media-src 'self'; object-src 'none'; "
                        "frame-ancestors 'none'");
    response.set_content(reinterpret_cast<const char*>(pAsset->pData), pAsset->nSize,
                         pAsset->pszType);
  });
}

void WebServer::Locate(const Request& request, Response& response) {
  const auto pSnapshot = m_pArchive->Current();
  StreamRange range;
  // Only a start is accepted, under the name "time"; the range then runs six hours on from it.
  if (!TakeStreamRange(request, pSnapshot->catalog, "time", false, false, &range, response)) {
    return;
  }
  // Taken after the checks, so a bad request costs no place, and before Begin opens a read
  // channel. The slot gives its place back on every way out.
  std::unique_ptr<StreamLimiter::Slot> pSlot = m_limiter.TryTake();
  if (!pSlot) {
    response.set_header("Retry-After", "5");
    return Refuse(response, 503, "the server runs as many streams as it allows; try again later");
  }
  ClipStream stream(pSnapshot, std::move(pSlot));
  int nStatus = 500;
  std::string strError;
  int64_t iOriginUs = 0;
  if (!stream.Begin(range.dwID, range.tFrom, range.tTo, &nStatus, &strError)) {
    return Refuse(response, nStatus, strError);
  }
  if (!stream.LocateOrigin(&iOriginUs, &strError)) return Refuse(response, 404, strError);
  // Microseconds are cut to milliseconds, 1234567 to 1234, and both origin fields come from the
  // same cut value.
  SendJson(response, {{"channel", range.dwID},
                      {"time", IsoTime(range.tFrom)},
                      {"origin", IsoTime(EpochMsToTime(iOriginUs / 1000))},
                      {"origin_ms", iOriginUs / 1000}});
}

// A download must name its end; a stream may leave it out and gets six hours. Both then share the
// range and limiter handling.
void WebServer::Stream(const Request& request, Response& response, bool bDownload) {
  const auto pSnapshot = m_pArchive->Current();
  StreamRange range;
  if (!TakeStreamRange(request, pSnapshot->catalog, "from", bDownload, true, &range, response)) {
    return;
  }
  // The stream's length is known only at its end: a range counts from its
  // start, and bytes=0- is the whole stream.
  if (request.ranges.size() > 1) return Refuse(response, 416, "one byte range at a time");
  uint64_t nSkip = 0;
  uint64_t nLimit = 0;
  bool bRange = false;
  if (request.ranges.size() == 1) {
    const auto& wanted = request.ranges.front();
    // A suffix range such as bytes=-500 arrives with first at -1.
    if (wanted.first < 0) {
      return Refuse(response, 416, "a range from the end cannot be served: the length is known only at the end");
    }
    bRange = wanted.first > 0 || wanted.second >= 0;
    nSkip = static_cast<uint64_t>(wanted.first);
    // Both ends count: bytes=100-199 is 100 bytes. An open range such as bytes=1000- gets a window
    // of 8388608 bytes, from 1000 to 8389607 if the stream lasts that long.
    nLimit = wanted.second >= 0
                 ? std::min<uint64_t>(static_cast<uint64_t>(wanted.second - wanted.first) + 1, kRangeWindow)
                 : kRangeWindow;
  }
  std::unique_ptr<StreamLimiter::Slot> pSlot = m_limiter.TryTake();
  if (!pSlot) {
    response.set_header("Retry-After", "5");
    return Refuse(response, 503,
                  std::to_string(m_limiter.Limit()) +
                      " streams run already, the most this server allows; close one and try again");
  }
  // Shared because the content provider is kept in a std::function, whose callable has to be
  // copyable.
  auto pStream = std::make_shared<ClipStream>(pSnapshot, std::move(pSlot));
  int nStatus = 500;
  std::string strError;
  if (!pStream->Begin(range.dwID, range.tFrom, range.tTo, &nStatus, &strError)) {
    return Refuse(response, nStatus, strError);
  }
  response.set_header("Accept-Ranges", "bytes");
  if (bDownload) {
    response.set_header("Content-Disposition",
                        "attachment; filename=\"" + ClipName(range.dwID, range.tFrom) + "\"");
  }
  if (bRange) {
    // The window, at most 8 MiB, is collected before the answer starts, because Content-Range has
    // to name the last byte sent. The bytes before nSkip are produced again and dropped.
    auto pBytes = std::make_shared<std::string>();
    pStream->Run([&pBytes](const uint8_t* pData, size_t nData) {
      pBytes->append(reinterpret_cast<const char*>(pData), nData);
      return true;
    }, nSkip, nLimit, &strError);
    if (pBytes->empty()) {
      response.set_header("Content-Range", "bytes */*");
      return Refuse(response, 416, "the stream ends before byte " + std::to_string(nSkip));
    }
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(nSkip) + "-" +
                                             std::to_string(nSkip + pBytes->size() - 1) + "/*");
    // Sent as it is: the stream's length is not known, so the server's own
    // range handling, which needs it, stays out.
    response.set_chunked_content_provider("video/mp4", [pBytes](size_t, httplib::DataSink& sink) {
      // The provider holds only the bytes; the stream, its slot and its read channel go when this
      // function returns.
      const bool bSent = sink.write(pBytes->data(), pBytes->size());
      if (bSent) sink.done();
      return bSent;
    });
    return;
  }
  response.status = 200;
  const std::string strWhat = std::string(bDownload ? "clip" : "stream") + " of channel " +
                              std::to_string(range.dwID) + " from " + FormatTime(range.tFrom);
  Note(strWhat + ": started");
  response.set_chunked_content_provider(
      "video/mp4", [pStream, strWhat](size_t, httplib::DataSink& sink) mutable {
        // Empty after the first call, which runs the whole stream; a further call then ends the
        // answer.
        if (!pStream) return false;
        std::string strFailure;
        const bool bDone = pStream->Run([&sink](const uint8_t* pData, size_t nData) {
          return sink.write(reinterpret_cast<const char*>(pData), nData);
        }, 0, 0, &strFailure);
        // Read before the reset below, which destroys the stream.
        const uint64_t nBytes = pStream->Produced();
        // The read channel and the stream's place go now, not with the
        // connection.
        pStream.reset();
        Note(strWhat + (bDone ? ": sent, " : ": the client went away after ") +
             std::to_string(nBytes) + " bytes; its read channel is closed");
        // done() ends the chunked body properly; returning false without it breaks the answer off,
        // so the client can tell a cut stream from a whole one.
        if (bDone) sink.done();
        return bDone;
      });
}

}  // namespace tool
}  // namespace quarnel
