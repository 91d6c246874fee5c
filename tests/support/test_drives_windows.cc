// TestDrives under Wine (or Windows): the letters that the Wine runner
// (cmake/wine-emulator) linked into the prefix. When the runner serves drive
// requests (QUARNEL_WINE_CONTROL names its folder), a letter exists only
// while a TestDrives holds it: a fresh folder on the build disk, or a tmpfs
// of exactly the capacity asked for, whose free space the system reports
// exactly. Without it the letters' folders are only emptied, and no
// capacity can be given.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "platform/env.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace testing {
namespace {

const char* ControlDir() {
  const char* pszDir = std::getenv("QUARNEL_WINE_CONTROL");
  return (pszDir != nullptr && *pszDir != '\0') ? pszDir : nullptr;
}

std::string DriveLetters() {
  const char* pszLetters = std::getenv("QUARNEL_WINE_DRIVES");
  return (pszLetters != nullptr && *pszLetters != '\0') ? pszLetters : "EFGHIJKL";
}

// Hands "letter MiB" or "letter -" (take it away) lines to the runner and waits for its answer. The wait
// is on the runner's real work, so it uses the real clock, never the
// layer's (tests may have replaced its sleep).
void RequestDrives(const std::string& strLines) {
  const std::string strDir = ControlDir();
  const std::string strRequest = strDir + "\\request";
  const std::string strReply = strDir + "\\reply";
  std::remove(strReply.c_str());
  {
    std::ofstream oOut(strRequest + ".tmp", std::ios::binary | std::ios::trunc);
    oOut << strLines;
  }
  if (std::rename((strRequest + ".tmp").c_str(), strRequest.c_str()) != 0) {
    throw std::runtime_error("TestDrives: cannot hand the drive request to the Wine runner");
  }
  const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::ifstream oIn(strReply, std::ios::binary);
    if (oIn) {
      std::string strStatus;
      std::getline(oIn, strStatus);
      oIn.close();
      std::remove(strReply.c_str());
      if (strStatus.rfind("ok", 0) != 0) {
        throw std::runtime_error("TestDrives: the Wine runner answered: " + strStatus);
      }
      return;
    }
    if (std::chrono::steady_clock::now() > tGiveUp) {
      throw std::runtime_error("TestDrives: no answer from the Wine runner");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Which TestDrives holds each letter: a newer one may take over a letter
// while the older still lives, and the older must not take it away then.
std::mutex g_muOwners;
std::map<char, const TestDrives*> g_mapOwners;  // GUARDED_BY(g_muOwners)

void EmptyFolder(const std::string& strDir) {
  std::error_code ec;
  for (const auto& oEntry : std::filesystem::directory_iterator(strDir, ec)) {
    std::filesystem::remove_all(oEntry.path(), ec);
  }
}

}  // namespace

TestDrives::TestDrives(const std::vector<DriveSpec>& vSpecs) {
  qplat::test::KeepFilePaths();
  const std::string strLetters = DriveLetters();
  if (vSpecs.size() > strLetters.size()) {
    throw std::runtime_error("TestDrives: more drives asked for than the Wine runner offers");
  }
  std::ostringstream oRequest;
  for (size_t i = 0; i < vSpecs.size(); ++i) {
    const char cLetter = strLetters[i];
    m_vLetters.push_back(cLetter);
    m_vDirs.push_back(std::string(1, cLetter) + ":\\");
    oRequest << cLetter << ' ' << vSpecs[i].nCapacityMB << '\n';
    if (vSpecs[i].nCapacityMB != 0 && !CapacitySupported()) {
      throw std::runtime_error("TestDrives: capacities need the Wine runner as root");
    }
  }
  if (ControlDir() != nullptr) {
    RequestDrives(oRequest.str());
    std::lock_guard<std::mutex> lock(g_muOwners);
    for (char cLetter : m_vLetters) g_mapOwners[cLetter] = this;
  } else {
    for (const std::string& strDir : m_vDirs) EmptyFolder(strDir);
  }
}

TestDrives::~TestDrives() {
  if (ControlDir() == nullptr) return;
  // The letters go away with their files, and the tmpfs memory with them.
  std::ostringstream oRequest;
  {
    std::lock_guard<std::mutex> lock(g_muOwners);
    for (char cLetter : m_vLetters) {
      auto it = g_mapOwners.find(cLetter);
      if (it == g_mapOwners.end() || it->second != this) continue;
      g_mapOwners.erase(it);
      oRequest << cLetter << " -\n";
    }
  }
  if (oRequest.str().empty()) return;
  try {
    RequestDrives(oRequest.str());
  } catch (const std::exception&) {
    // The next TestDrives asks for fresh drives again.
  }
}

bool TestDrives::CapacitySupported() { return ControlDir() != nullptr; }

}  // namespace testing
}  // namespace quarnel
