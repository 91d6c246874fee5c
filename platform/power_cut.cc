// The power-cut simulator of the test seams. Writes to the simulated drives
// go to the files at once, but the bytes each one replaces are held apart,
// in 4 KB pieces, until the file is made durable; a cut puts the old bytes
// back into a random part of those pieces, which is what a disk whose cache
// lost power leaves behind.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/env_seams.h"

namespace qplat {
namespace {

constexpr uint64_t kPieceSize = 4096;

// The bytes a piece held when its file was last durable.
struct HeldPiece {
  uint32_t nBytes = 0;          // fewer than kPieceSize at the file's end
  std::vector<uint8_t> vBytes;  // empty when all nBytes were zero
};

struct PowerState {
  test::PowerCutPlan plan;
  std::mt19937 oRandom;
  uint32_t nChanges = 0;
  // By path, then by piece number.
  std::map<std::string, std::map<uint64_t, HeldPiece>> mHeld;
  // Pieces that were not durable at the last cut, by path.
  std::map<std::string, std::set<uint64_t>> mLostAtCut;
};

// Lock order: g_muPower before the seams' fault lock, never the reverse.
std::mutex g_muPower;
std::condition_variable g_cvCut;
PowerState g_oPower;  // GUARDED_BY(g_muPower)

// One spelling per file: an upper-case drive letter, single backslashes.
std::string NormalPath(const std::string& strPath) {
  std::string strNormal;
  for (char c : strPath) {
    if (c == '/') c = '\\';
    if (c == '\\' && !strNormal.empty() && strNormal.back() == '\\') continue;
    strNormal += c;
  }
  if (strNormal.size() >= 2 && strNormal[1] == ':') {
    strNormal[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(strNormal[0])));
  }
  return strNormal;
}

// REQUIRES: g_muPower held.
bool OnSimulatedDrive(const std::string& strPath) {
  return strPath.size() >= 2 && strPath[1] == ':' &&
         g_oPower.plan.strDrives.find(strPath[0]) != std::string::npos;
}

// Writes the held bytes of the pieces [nFirst, nFirst + vRun.size()/piece)
// back, zeros where the file had no bytes yet.
void PutBack(const std::string& strPath, uint64_t nFirst, const std::vector<uint8_t>& vRun) {
  if (!vRun.empty()) {
    internal::WriteFileAt(strPath.c_str(), nFirst * kPieceSize, vRun.data(),
                          static_cast<uint32_t>(vRun.size()));
  }
}

// REQUIRES: g_muPower held.
void CutLocked() {
  std::uniform_int_distribution<uint32_t> oPercent(0, 99);
  for (const auto& file : g_oPower.mHeld) {
    const std::string& strPath = file.first;
    const int64_t nLength = internal::FileLengthAt(strPath.c_str());
    std::set<uint64_t>& sLost = g_oPower.mLostAtCut[strPath];
    // Consecutive pieces that lose their new bytes go back in one write.
    std::vector<uint8_t> vRun;
    uint64_t nRunFirst = 0;
    for (const auto& piece : file.second) {
      const uint64_t nPiece = piece.first;
      sLost.insert(nPiece);
      const bool bSurvives = oPercent(g_oPower.oRandom) < g_oPower.plan.nKeepPercent;
      const int64_t iStart = static_cast<int64_t>(nPiece * kPieceSize);
      if (bSurvives || iStart >= nLength) continue;
      if (!vRun.empty() && nRunFirst + vRun.size() / kPieceSize != nPiece) {
        PutBack(strPath, nRunFirst, vRun);
        vRun.clear();
      }
      if (vRun.empty()) nRunFirst = nPiece;
      const size_t nOld = vRun.size();
      const uint64_t nInFile = std::min<uint64_t>(kPieceSize, static_cast<uint64_t>(nLength - iStart));
      vRun.resize(nOld + nInFile, 0);
      const std::vector<uint8_t>& vHeld = piece.second.vBytes;
      std::copy(vHeld.begin(), vHeld.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(vHeld.size(), nInFile)),
                vRun.begin() + static_cast<std::ptrdiff_t>(nOld));
      // A piece cut short by the file's end ends the run.
      if (nInFile < kPieceSize) {
        PutBack(strPath, nRunFirst, vRun);
        vRun.clear();
      }
    }
    PutBack(strPath, nRunFirst, vRun);
  }
  g_oPower.mHeld.clear();
  internal::SetFileSeams(internal::kSeamCut, true);
  g_cvCut.notify_all();
}

bool PowerIsCut() { return (internal::FileSeams() & internal::kSeamCut) != 0; }

}  // namespace

namespace internal {

PowerGuard::PowerGuard(const std::string& strPath) {
  if ((FileSeams() & kSeamPower) == 0) return;
  std::unique_lock<std::mutex> lock(g_muPower);
  const std::string strNormal = NormalPath(strPath);
  if (!OnSimulatedDrive(strNormal)) return;
  m_lock = std::move(lock);
  m_strPath = strNormal;
}

PowerGuard::~PowerGuard() = default;

bool PowerGuard::Cut() const { return m_lock.owns_lock() && PowerIsCut(); }

void PowerGuard::HoldBytes(int64_t iOffset, uint32_t nBytes) {
  if (!m_lock.owns_lock() || iOffset < 0 || nBytes == 0) return;
  std::map<uint64_t, HeldPiece>& mPieces = g_oPower.mHeld[m_strPath];
  const uint64_t nFirst = static_cast<uint64_t>(iOffset) / kPieceSize;
  const uint64_t nLast = (static_cast<uint64_t>(iOffset) + nBytes - 1) / kPieceSize;
  // The pieces not held yet are read in one go.
  std::vector<uint8_t> vOld((nLast - nFirst + 1) * kPieceSize, 0);
  const int32_t nRead = ReadFileAt(m_strPath.c_str(), nFirst * kPieceSize, vOld.data(),
                                   static_cast<uint32_t>(vOld.size()));
  const uint64_t nHave = nRead > 0 ? static_cast<uint64_t>(nRead) : 0;
  for (uint64_t n = nFirst; n <= nLast; ++n) {
    if (mPieces.count(n) != 0) continue;
    HeldPiece& piece = mPieces[n];
    const uint64_t iStart = (n - nFirst) * kPieceSize;
    piece.nBytes = static_cast<uint32_t>(nHave > iStart ? std::min(kPieceSize, nHave - iStart) : 0);
    const auto itBegin = vOld.begin() + static_cast<std::ptrdiff_t>(iStart);
    const auto itEnd = itBegin + piece.nBytes;
    if (std::any_of(itBegin, itEnd, [](uint8_t b) { return b != 0; })) {
      piece.vBytes.assign(itBegin, itEnd);
    }
  }
}

void PowerGuard::MadeDurable() {
  if (m_lock.owns_lock()) g_oPower.mHeld.erase(m_strPath);
}

void PowerGuard::Changed() {
  if (!m_lock.owns_lock() || PowerIsCut()) return;
  const test::PowerCutPlan& plan = g_oPower.plan;
  if (plan.nAtChange == 0 || m_strPath.find(NormalPath(plan.strChangePart)) == std::string::npos) {
    return;
  }
  if (++g_oPower.nChanges == plan.nAtChange) CutLocked();
}

bool PowerCutHits(const std::string& strPath) {
  std::lock_guard<std::mutex> lock(g_muPower);
  return PowerIsCut() && OnSimulatedDrive(NormalPath(strPath));
}

}  // namespace internal

namespace test {

void ArmPowerCut(const PowerCutPlan& plan) {
  std::lock_guard<std::mutex> lock(g_muPower);
  g_oPower = PowerState();
  g_oPower.plan = plan;
  for (char& c : g_oPower.plan.strDrives) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  g_oPower.oRandom.seed(plan.nSeed);
  internal::SetFileSeams(internal::kSeamCut, false);
  internal::SetFileSeams(internal::kSeamPower, true);
}

bool CutPower() {
  std::lock_guard<std::mutex> lock(g_muPower);
  if ((internal::FileSeams() & internal::kSeamPower) == 0 || PowerIsCut()) return false;
  CutLocked();
  return true;
}

bool WaitForPowerCut(uint32_t nMillis) {
  std::unique_lock<std::mutex> lock(g_muPower);
  return g_cvCut.wait_for(lock, std::chrono::milliseconds(nMillis), [] { return PowerIsCut(); });
}

bool WasDurableAtCut(const std::string& strPath, uint64_t iOffset, uint64_t nBytes) {
  std::lock_guard<std::mutex> lock(g_muPower);
  const auto it = g_oPower.mLostAtCut.find(NormalPath(strPath));
  if (it == g_oPower.mLostAtCut.end() || nBytes == 0) return true;
  const auto itFirst = it->second.lower_bound(iOffset / kPieceSize);
  return itFirst == it->second.end() || *itFirst > (iOffset + nBytes - 1) / kPieceSize;
}

void RestorePower() {
  std::lock_guard<std::mutex> lock(g_muPower);
  g_oPower.mHeld.clear();
  internal::SetFileSeams(internal::kSeamPower | internal::kSeamCut, false);
}

}  // namespace test
}  // namespace qplat
