// POSIX backend of the platform layer.
//
// Drive-letter paths are resolved through the drive table (drive_table.h).
// Failures leave errno for LastErrorCode(); the layer's own refusals use
// ENOENT (a letter without root), EACCES (a path leaving its drive), EBUSY
// (a share-mode conflict) and EIO (an injected fault).
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/drive_table.h"
#include "platform/env.h"
#include "platform/env_seams.h"
#include "platform/share_modes_posix.h"

static_assert(sizeof(off_t) == 8, "64-bit file offsets are needed");

namespace qplat {
namespace {

bool Injected(test::Call eCall, const char* pszPath) {
  test::FaultMode eMode;
  if (!internal::TakeFault(eCall, pszPath, &eMode)) return false;
  errno = static_cast<int>(internal::InjectedErrorCode(eCall));
  return true;
}

// How many bytes a descriptor call may move: a fault may halve it or fail
// the call (false).
bool AllowedTransfer(test::Call eCall, int iFile, uint32_t* pnBuf) {
  test::FaultMode eMode;
  if (!internal::TakeFileFault(eCall, iFile, &eMode)) return true;
  if (eMode == test::FaultMode::kFail) {
    errno = static_cast<int>(internal::InjectedErrorCode(eCall));
    return false;
  }
  *pnBuf /= 2;
  return true;
}

// Moves nBuf bytes the way _read/_write do on a file: as many as the file
// takes, retrying interrupted and partial transfers. fnStep(done, left)
// is one read(2) or write(2).
template <typename Step>
int32_t TransferAll(uint32_t nBuf, Step fnStep) {
  if (nBuf > INT32_MAX) nBuf = INT32_MAX;
  uint32_t nDone = 0;
  while (nDone < nBuf) {
    const ssize_t n = fnStep(nDone, nBuf - nDone);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return nDone > 0 ? static_cast<int32_t>(nDone) : -1;
    if (n == 0) break;
    nDone += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(nDone);
}

internal::FileIdentity IdentityOf(const struct stat& st) {
  internal::FileIdentity oFile;
  oFile.nDevice = static_cast<uint64_t>(st.st_dev);
  oFile.nInode = static_cast<uint64_t>(st.st_ino);
  return oFile;
}

// Descriptor 0 would read as "not open" to the library: trade it for one
// above it.
int AvoidDescriptorZero(int iFile) {
  if (iFile != 0) return iFile;
  const int iOther = fcntl(0, F_DUPFD_CLOEXEC, 1);
  const int nErrno = errno;
  close(0);
  errno = nErrno;
  return iOther;
}

int OpenFlagsFor(int iFlags) {
  int nFlags = O_CLOEXEC;
  switch (iFlags & kOpenReadWrite) {
    case kOpenWrite: nFlags |= O_WRONLY; break;
    case kOpenReadWrite: nFlags |= O_RDWR; break;
    default: nFlags |= O_RDONLY; break;
  }
  if (iFlags & kOpenCreate) nFlags |= O_CREAT;
  if (iFlags & kOpenDirect) nFlags |= O_DIRECT;
  return nFlags;
}

// Refuses (EACCES) what lstat shows as anything but a plain file: links are
// never followed and special files never opened, so a FIFO cannot block the
// open. True when the path may be opened (also when it does not exist).
bool MayOpenAsFile(const std::string& strHostPath) {
  struct stat st;
  if (lstat(strHostPath.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return true;
  errno = EACCES;
  return false;
}

// open(2) for a plain file only: no link followed, no wait on a FIFO that
// took the place of the file after the check; the descriptor blocks again.
// *pSt, when given, gets the file's status.
int OpenPlainFile(const std::string& strHostPath, int nFlags, struct stat* pSt = nullptr) {
  if (!MayOpenAsFile(strHostPath)) return -1;
  int iFile = open(strHostPath.c_str(), nFlags | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (iFile < 0) {
    if (errno == ELOOP) errno = EACCES;
    return -1;
  }
  iFile = AvoidDescriptorZero(iFile);
  if (iFile < 0) return -1;
  struct stat st;
  if (fstat(iFile, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(iFile, F_SETFL, fcntl(iFile, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(iFile);
    errno = EACCES;
    return -1;
  }
  if (pSt != nullptr) *pSt = st;
  return iFile;
}

FileKind KindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  return S_ISREG(st.st_mode) ? FileKind::kFile : FileKind::kOther;
}

void CloseKeepingErrno(int iFile) {
  const int nErrno = errno;
  close(iFile);
  errno = nErrno;
}

// Bytes allocated by the regular files under strDir, walked recursively
// without following links.
uint64_t AllocatedBytesUnder(const std::string& strDir) {
  DIR* pDir = opendir(strDir.c_str());
  if (pDir == nullptr) return 0;
  uint64_t nBytes = 0;
  while (struct dirent* pEntry = readdir(pDir)) {
    const std::string strName = pEntry->d_name;
    if (strName == "." || strName == "..") continue;
    const std::string strPath = strDir + "/" + strName;
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      nBytes += static_cast<uint64_t>(st.st_blocks) * 512u;
    } else if (S_ISDIR(st.st_mode)) {
      nBytes += AllocatedBytesUnder(strPath);
    }
  }
  closedir(pDir);
  return nBytes;
}

bool FilesystemFreeBytes(const std::string& strPath, uint64_t* pnFree) {
  struct statvfs sv;
  if (statvfs(strPath.c_str(), &sv) != 0) return false;
  // What the volume code may fill: the blocks kept for root are no space
  // for recordings (df shows the same figure).
  *pnFree = static_cast<uint64_t>(sv.f_bavail) * static_cast<uint64_t>(sv.f_frsize);
  return true;
}

// Free bytes of a drive as its resolved path shows them.
bool DriveFreeBytes(const internal::ResolvedPath& oPath, uint64_t* pnFree) {
  uint64_t nFsFree = 0;
  if (!FilesystemFreeBytes(oPath.strDriveDir, &nFsFree)) return false;
  if (oPath.nCapacityBytes == 0) {
    *pnFree = nFsFree;
    return true;
  }
  const uint64_t nUsed = AllocatedBytesUnder(oPath.strDriveDir);
  const uint64_t nLeft = nUsed >= oPath.nCapacityBytes ? 0 : oPath.nCapacityBytes - nUsed;
  *pnFree = nLeft < nFsFree ? nLeft : nFsFree;
  return true;
}

bool IsNetworkFilesystem(const std::string& strPath) {
  struct statfs sf;
  if (statfs(strPath.c_str(), &sf) != 0) return false;
  switch (static_cast<uint64_t>(static_cast<uint32_t>(sf.f_type))) {
    case 0x6969u:      // NFS
    case 0x517Bu:      // SMB
    case 0xFF534D42u:  // CIFS
    case 0xFE534D42u:  // SMB2
    case 0x564Cu:      // NCP
    case 0x5346414Fu:  // AFS
    case 0x73757245u:  // Coda
      return true;
    default:
      return false;
  }
}

// localtime_r and mktime both read the C library's time zone state, which
// it sets up under a lock of its own that the thread sanitizer cannot see;
// one lock of ours orders them for it, at no cost worth counting.
std::mutex g_timeZoneLock;

bool ToLocalTime(time_t t, LocalTime* pTime) {
  struct tm tmLocal;
  {
    std::lock_guard<std::mutex> lock(g_timeZoneLock);
    if (localtime_r(&t, &tmLocal) == nullptr) return false;
  }
  pTime->wYear = static_cast<uint16_t>(tmLocal.tm_year + 1900);
  pTime->byMonth = static_cast<uint8_t>(tmLocal.tm_mon + 1);
  pTime->byDay = static_cast<uint8_t>(tmLocal.tm_mday);
  pTime->byHour = static_cast<uint8_t>(tmLocal.tm_hour);
  pTime->byMinute = static_cast<uint8_t>(tmLocal.tm_min);
  pTime->bySecond = static_cast<uint8_t>(tmLocal.tm_sec);
  return true;
}

// strerror_r comes in a GNU (returns the text) and an XSI (fills the
// buffer) flavour; these two overloads take either.
[[maybe_unused]] const char* ErrorTextOf(const char* pszResult, const char* /*pszBuf*/) { return pszResult; }
[[maybe_unused]] const char* ErrorTextOf(int nResult, const char* pszBuf) { return nResult == 0 ? pszBuf : ""; }

}  // namespace

// ---------------------------------------------------------------------------
// Files on descriptors.

namespace {

int OpenFile(const char* pszPath, int iFlags) {
  internal::ResolvedPath oPath;
  if (!internal::ResolvePath(pszPath, &oPath)) return -1;
  // Truncation waits for the share check: a refused open must not have cut
  // the file already.
  struct stat st;
  const int iFile = OpenPlainFile(oPath.strHostPath, OpenFlagsFor(iFlags), &st);
  if (iFile < 0) return -1;
  const bool bWrite = (iFlags & kOpenWrite) != 0;
  if (!internal::ShareOpen(iFile, IdentityOf(st), bWrite, (iFlags & kOpenShareReadOnly) != 0)) {
    close(iFile);
    errno = EBUSY;
    return -1;
  }
  if ((iFlags & kOpenTruncate) && bWrite && ftruncate(iFile, 0) != 0) {
    const int nErrno = errno;
    internal::ShareClose(iFile);
    close(iFile);
    errno = nErrno;
    return -1;
  }
  // Only a hint: a refusal leaves the system's usual read-ahead.
  if (iFlags & kOpenSequential) (void)posix_fadvise(iFile, 0, 0, POSIX_FADV_SEQUENTIAL);
  return iFile;
}

}  // namespace

int FileOpen(const char* pszPath, int iFlags) {
  if (!internal::FileSeamsInUse()) return OpenFile(pszPath, iFlags);
  return internal::SeamOpen(pszPath, iFlags, [=] { return OpenFile(pszPath, iFlags); });
}

int32_t FileRead(int iFile, void* pBuf, uint32_t nBuf) {
  if (!AllowedTransfer(test::Call::kRead, iFile, &nBuf)) return -1;
  return TransferAll(nBuf, [iFile, pBuf](uint32_t nDone, uint32_t nLeft) {
    return read(iFile, static_cast<char*>(pBuf) + nDone, nLeft);
  });
}

int32_t FileWrite(int iFile, const void* pBuf, uint32_t nBuf) {
  const auto fnWrite = [iFile, pBuf](uint32_t nBytes) {
    return TransferAll(nBytes, [iFile, pBuf](uint32_t nDone, uint32_t nLeft) {
      return write(iFile, static_cast<const char*>(pBuf) + nDone, nLeft);
    });
  };
  if (!internal::FileSeamsInUse()) return fnWrite(nBuf);
  return internal::SeamWrite(iFile, nBuf, fnWrite);
}

int32_t FileReadAt(int iFile, void* pBuf, uint32_t nBuf, int64_t iOffset) {
  if (!AllowedTransfer(test::Call::kRead, iFile, &nBuf)) return -1;
  return TransferAll(nBuf, [=](uint32_t nDone, uint32_t nLeft) {
    return pread(iFile, static_cast<char*>(pBuf) + nDone, nLeft,
                 static_cast<off_t>(iOffset + nDone));
  });
}

// cachestat(2) came with Linux 6.5; its number is the same on every
// architecture, and C libraries wrap it only lately.
#ifndef SYS_cachestat
#define SYS_cachestat 451
#endif

bool FileRangeCached(int iFile, int64_t iOffset, uint32_t nBytes) {
  struct CacheRange {
    uint64_t iOffset;
    uint64_t nBytes;
  } oRange = {static_cast<uint64_t>(iOffset), nBytes};
  struct CacheStat {
    uint64_t nCached, nDirty, nWriteback, nEvicted, nRecentlyEvicted;
  } oStat = {};
  if (syscall(SYS_cachestat, iFile, &oRange, &oStat, 0) != 0) return false;
  const uint64_t nPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return oStat.nCached >= (nBytes + nPage - 1) / nPage;
}

bool FileDirectReads() { return !internal::CachedReadsOnly(); }

namespace test {
bool DropFileCache(const char* pszPath) {
  internal::ResolvedPath oPath;
  if (!internal::ResolvePath(pszPath, &oPath)) return false;
  const int iFile = open(oPath.strHostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (iFile < 0) return false;
  const bool bDropped =
      fdatasync(iFile) == 0 && posix_fadvise(iFile, 0, 0, POSIX_FADV_DONTNEED) == 0;
  close(iFile);
  return bDropped;
}
}  // namespace test

bool FileReadAhead(int iFile, bool bAhead) {
  const int iError =
      posix_fadvise(iFile, 0, 0, bAhead ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
  if (iError == 0) return true;
  errno = iError;  // it reports its error only as its result
  return false;
}

bool FilePrefetch(int iFile, int64_t iOffset, uint32_t nBytes) {
  const int iError = posix_fadvise(iFile, static_cast<off_t>(iOffset), static_cast<off_t>(nBytes),
                                   POSIX_FADV_WILLNEED);
  if (iError == 0) return true;
  errno = iError;
  return false;
}

bool FilePrefetchFetches() { return true; }

int64_t FileSeek(int iFile, int64_t iOffset, Whence eWhence) {
  test::FaultMode eMode;
  if (internal::TakeFileFault(test::Call::kSeek, iFile, &eMode)) {
    errno = static_cast<int>(internal::InjectedErrorCode(test::Call::kSeek));
    return -1;
  }
  static const int kOrigin[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (eWhence < kSeekSet || eWhence > kSeekEnd) {
    errno = EINVAL;
    return -1;
  }
  const off_t iPos = lseek(iFile, static_cast<off_t>(iOffset), kOrigin[eWhence]);
  return iPos < 0 ? -1 : static_cast<int64_t>(iPos);
}

int64_t FileLength(int iFile) {
  struct stat st;
  if (fstat(iFile, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool FileSync(int iFile) {
  const auto fnSync = [iFile] {
    int nResult;
    do {
      nResult = fdatasync(iFile);
    } while (nResult != 0 && errno == EINTR);
    return nResult == 0;
  };
  if (!internal::FileSeamsInUse()) return fnSync();
  return internal::SeamSync(iFile, fnSync);
}

void FileStartWriteback(int iFile, int64_t iOffset, uint32_t nBytes) {
  // Best effort: a refusal leaves the data to the next FileSync.
  (void)sync_file_range(iFile, iOffset, nBytes, SYNC_FILE_RANGE_WRITE);
}

int FileClose(int iFile) {
  // Forgotten before the close: the number may be handed out again at once.
  internal::ForgetFilePath(iFile);
  internal::ShareClose(iFile);
  return close(iFile) == 0 ? 0 : -1;
}

bool FileExists(const char* pszPath) {
  internal::ResolvedPath oPath;
  struct stat st;
  return internal::ResolvePath(pszPath, &oPath) && lstat(oPath.strHostPath.c_str(), &st) == 0;
}

namespace {

bool CreateSized(const char* pszPath, uint64_t nSize, bool bReserve) {
  internal::ResolvedPath oPath;
  if (!internal::ResolvePath(pszPath, &oPath)) return false;
  if (nSize > static_cast<uint64_t>(INT64_MAX)) {
    errno = EFBIG;
    return false;
  }
  // Replacing a file that is open would fail on Windows as well.
  struct stat st;
  if (lstat(oPath.strHostPath.c_str(), &st) == 0 && internal::ShareIsOpen(IdentityOf(st))) {
    errno = EBUSY;
    return false;
  }
  const int iFile = OpenPlainFile(oPath.strHostPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (iFile < 0) return false;
  int nError = 0;
  if (oPath.nCapacityBytes != 0) {
    // A capacity drive's files stay sparse, but none outgrows the drive.
    if (nSize > oPath.nCapacityBytes) nError = ENOSPC;
  } else if (bReserve) {
    nError = posix_fallocate(iFile, 0, static_cast<off_t>(nSize));
    if (nError == EOPNOTSUPP || nError == EINVAL) nError = 0;  // not on this fs: sparse
  }
  if (nError == 0 && ftruncate(iFile, static_cast<off_t>(nSize)) != 0) nError = errno;
  close(iFile);
  if (nError != 0) {
    // A file of the wrong size must not be mistaken for a finished one.
    unlink(oPath.strHostPath.c_str());
    errno = nError;
    return false;
  }
  return true;
}

}  // namespace

bool CreateFileOfSize(const char* pszPath, uint64_t nSize, bool bReserve) {
  const auto fnCreate = [=] { return CreateSized(pszPath, nSize, bReserve); };
  if (!internal::FileSeamsInUse()) return fnCreate();
  return internal::SeamReplace(test::Call::kCreateSized, pszPath, fnCreate);
}

// ---------------------------------------------------------------------------
// Directories and attributes.

FileKind GetFileKind(const char* pszPath) {
  internal::ResolvedPath oPath;
  if (!internal::ResolvePath(pszPath, &oPath)) return FileKind::kMissing;
  struct stat st;
  // The drive's own directory may be a link; anything below it is taken as
  // it stands.
  const bool bRoot = oPath.strHostPath == oPath.strDriveDir;
  const int nResult = bRoot ? stat(oPath.strHostPath.c_str(), &st)
                            : lstat(oPath.strHostPath.c_str(), &st);
  return nResult != 0 ? FileKind::kMissing : KindOf(st);
}

bool MakeDirectory(const char* pszPath) {
  if (Injected(test::Call::kMakeDirectory, pszPath)) return false;
  internal::ResolvedPath oPath;
  return internal::ResolvePath(pszPath, &oPath) && mkdir(oPath.strHostPath.c_str(), 0777) == 0;
}

namespace {

bool RemoveExisting(const char* pszPath) {
  internal::ResolvedPath oPath;
  if (!internal::ResolvePath(pszPath, &oPath)) return false;
  struct stat st;
  if (lstat(oPath.strHostPath.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    errno = EACCES;
    return false;
  }
  // Files opened through this layer cannot be deleted while open, as on
  // Windows; otherwise the two systems would keep different data.
  if (internal::ShareIsOpen(IdentityOf(st))) {
    errno = EBUSY;
    return false;
  }
  return unlink(oPath.strHostPath.c_str()) == 0;
}

}  // namespace

bool RemoveFile(const char* pszPath) {
  if (!internal::FileSeamsInUse()) return RemoveExisting(pszPath);
  return internal::SeamReplace(test::Call::kRemoveFile, pszPath,
                               [=] { return RemoveExisting(pszPath); });
}

bool ListDirectory(const char* pszPattern, std::vector<DirEntry>* pEntries) {
  pEntries->clear();
  if (Injected(test::Call::kListDirectory, pszPattern)) return false;
  std::string strDir = pszPattern != nullptr ? pszPattern : "";
  const size_t iSlash = strDir.find_last_of("\\/");
  if (iSlash != std::string::npos) {
    strDir.erase(iSlash + 1);
  } else if (strDir.size() >= 2 && strDir[1] == ':') {
    strDir.erase(2);
  }
  internal::ResolvedPath oPath;
  if (!internal::ResolvePath(strDir.c_str(), &oPath)) return false;
  // A listed folder below the drive's root must not be a link either.
  const bool bRoot = oPath.strHostPath == oPath.strDriveDir;
  const int iDir = open(oPath.strHostPath.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (bRoot ? 0 : O_NOFOLLOW));
  if (iDir < 0) {
    if (errno == ELOOP) errno = EACCES;
    return false;
  }
  DIR* pDir = fdopendir(iDir);
  if (pDir == nullptr) {
    CloseKeepingErrno(iDir);
    return false;
  }
  errno = 0;
  while (struct dirent* pEntry = readdir(pDir)) {
    DirEntry oEntry;
    oEntry.strName = pEntry->d_name;
    struct stat st;
    if (fstatat(dirfd(pDir), pEntry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      oEntry.bDirectory = S_ISDIR(st.st_mode);
      oEntry.bPlainFile = S_ISREG(st.st_mode);
      oEntry.nSize = oEntry.bDirectory ? 0 : static_cast<uint64_t>(st.st_size);
      oEntry.tLastWrite = static_cast<int64_t>(st.st_mtime);
    }
    pEntries->push_back(oEntry);
    errno = 0;
  }
  const int nErrno = errno;
  closedir(pDir);
  errno = nErrno;
  return nErrno == 0;
}

// ---------------------------------------------------------------------------
// Volumes.

DriveType GetDriveType(const char* pszRoot) {
  internal::ResolvedPath oPath;
  if (!internal::ResolvePath(pszRoot, &oPath)) return DriveType::kNoRootDir;
  return IsNetworkFilesystem(oPath.strDriveDir) ? DriveType::kRemote : DriveType::kFixed;
}

bool GetDiskFreeBytes(const char* pszRoot, uint64_t* pnFreeBytes) {
  if (Injected(test::Call::kFreeSpace, pszRoot)) return false;
  internal::ResolvedPath oPath;
  return internal::ResolvePath(pszRoot, &oPath) && DriveFreeBytes(oPath, pnFreeBytes);
}

// ---------------------------------------------------------------------------
// Memory: block buffers are mappings of their own. munmap needs where the
// mapping begins and its length, which the mapping keeps in front of the
// buffer.

namespace {
constexpr size_t kBlockPrefix = 64;             // keeps the buffer 64-byte aligned
constexpr size_t kLargePage = size_t{2} << 20;  // a transparent huge page on x86-64

struct BLOCK_MAPPING {
  char* pBase;
  size_t nMapped;
};

BLOCK_MAPPING* MappingOfBlock(void* p) {
  return reinterpret_cast<BLOCK_MAPPING*>(static_cast<char*>(p) - kBlockPrefix);
}

// Zero pages of nBytes, or null.
char* MapAnonymous(size_t nBytes) {
  void* p = mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
}

// A huge page must begin on its own boundary: a large page more is mapped
// and the system given back the ends, all but one page in front of the
// buffer for its mapping's record.
char* MapLargePageBlock(size_t nBytes) {
  const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t nKept = nPage + (nBytes + nPage - 1) / nPage * nPage;
  const size_t nMapped = nKept + kLargePage;
  char* pBase = MapAnonymous(nMapped);
  if (pBase == nullptr) return nullptr;
  const uintptr_t iAfterRecord = reinterpret_cast<uintptr_t>(pBase) + nPage;
  char* pBuf = reinterpret_cast<char*>((iAfterRecord + kLargePage - 1) & ~(kLargePage - 1));
  char* pKept = pBuf - nPage;
  if (pKept != pBase) (void)munmap(pBase, static_cast<size_t>(pKept - pBase));
  char* pKeptEnd = pKept + nKept;
  char* pEnd = pBase + nMapped;
  if (pKeptEnd != pEnd) (void)munmap(pKeptEnd, static_cast<size_t>(pEnd - pKeptEnd));
  // Only a hint: refused, the buffer has ordinary pages.
  (void)madvise(pBuf, nKept - nPage, MADV_HUGEPAGE);
  *MappingOfBlock(pBuf) = BLOCK_MAPPING{pKept, nKept};
  return pBuf;
}
}  // namespace

namespace internal {
void* MapBlock(size_t nBytes, bool bLargePages) {
  if (bLargePages) return MapLargePageBlock(nBytes);
  const size_t nMapped = nBytes + kBlockPrefix;
  char* pBase = MapAnonymous(nMapped);
  if (pBase == nullptr) return nullptr;
  char* pBuf = pBase + kBlockPrefix;
  *MappingOfBlock(pBuf) = BLOCK_MAPPING{pBase, nMapped};
  return pBuf;
}

void UnmapBlock(void* p) {
  const BLOCK_MAPPING mapping = *MappingOfBlock(p);
  (void)munmap(mapping.pBase, mapping.nMapped);
}
}  // namespace internal

// ---------------------------------------------------------------------------
// Threads: the shared code asks only for the priority. Normal threads have
// no priority steps of their own on Linux, so the lowest round-robin one
// stands for "highest"; without the right to it the system refuses, and the
// kernel's real-time throttling keeps such a thread from taking every CPU.

namespace internal {
bool RaiseNativePriority(std::thread& oThread) {
  if (!oThread.joinable()) return false;
  struct sched_param oParam;
  oParam.sched_priority = sched_get_priority_min(SCHED_RR);
  const int nError = pthread_setschedparam(oThread.native_handle(), SCHED_RR, &oParam);
  if (nError != 0) errno = nError;
  return nError == 0;
}

// Nothing to keep around a thread here: a shared object is not unloaded
// under a running thread by the hosts this backend serves.
std::function<uint32_t()> WrapThreadBody(std::function<uint32_t()> fnBody) { return fnBody; }
}  // namespace internal

// ---------------------------------------------------------------------------
// Time.

uint32_t TickCount() {
  uint32_t nTick;
  if (internal::FakeTick(&nTick)) return nTick;
  const auto tNow = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(tNow).count());
}

LocalTime GetLocalTime() {
  LocalTime tLocal;
  if (internal::FakeLocalTime(&tLocal)) return tLocal;
  ToLocalTime(time(nullptr), &tLocal);
  return tLocal;
}

int64_t WallSeconds() {
  int64_t tSeconds;
  if (internal::FakeWallSeconds(&tSeconds)) return tSeconds;
  return static_cast<int64_t>(time(nullptr));
}

int64_t LocalToEpoch(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond) {
  // The Windows runtime's range: years 1970 to 3000; the other fields are
  // carried over (month or day 0 is the one before) as both runtimes do.
  if (iYear < 1970 || iYear > 3000) return -1;
  struct tm tmLocal;
  memset(&tmLocal, 0, sizeof(tmLocal));
  tmLocal.tm_year = iYear - 1900;
  tmLocal.tm_mon = iMonth - 1;
  tmLocal.tm_mday = iDay;
  tmLocal.tm_hour = iHour;
  tmLocal.tm_min = iMinute;
  tmLocal.tm_sec = iSecond;
  tmLocal.tm_isdst = -1;
  time_t t;
  {
    std::lock_guard<std::mutex> lock(g_timeZoneLock);
    t = mktime(&tmLocal);
  }
  return t < 0 ? -1 : static_cast<int64_t>(t);
}

namespace internal {
bool EpochToLocal(int64_t tSeconds, LocalTime* pTime) {
  return ToLocalTime(static_cast<time_t>(tSeconds), pTime);
}
}  // namespace internal

bool EpochToLocalTime(int64_t tSeconds, LocalTime* pTime) {
  return internal::EpochToLocal(tSeconds, pTime);
}

void Sleep(uint32_t nMillis) {
  if (!internal::SleepHooked(nMillis)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(nMillis));
  }
  internal::CallWakeHook();
}

// ---------------------------------------------------------------------------
// Process and diagnostics.

std::string ExecutableDir() {
  char szPath[PATH_MAX];
  const ssize_t nLength = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
  if (nLength <= 0) return std::string();
  std::string strPath(szPath, static_cast<size_t>(nLength));
  const size_t iSlash = strPath.rfind('/');
  return iSlash == std::string::npos ? std::string() : strPath.substr(0, iSlash + 1);
}

void DebugOutput(const char* pszText) {
  static const bool bToStderr = [] {
    const char* pszValue = std::getenv("QUARNEL_DEBUG_OUTPUT");
    return pszValue != nullptr && strcmp(pszValue, "1") == 0;
  }();
  if (bToStderr) fputs(pszText, stderr);
  internal::CallDebugHook(pszText);
}

std::string EnvironmentValue(const char* pszName) {
  const char* pszValue = std::getenv(pszName);
  return pszValue == nullptr ? std::string() : std::string(pszValue);
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

// exit() runs the static destructors while the other threads still run.
bool OtherThreadsEnded() { return false; }

uint32_t LastErrorCode() { return static_cast<uint32_t>(errno); }

std::string SystemErrorText(uint32_t nCode) {
  char szBuf[256];
  szBuf[0] = '\0';
  return ErrorTextOf(strerror_r(static_cast<int>(nCode), szBuf, sizeof(szBuf)), szBuf);
}

namespace internal {

void SetLastErrorCode(uint32_t nCode) { errno = static_cast<int>(nCode); }

uint32_t InjectedErrorCode(test::Call eCall) {
  switch (eCall) {
    case test::Call::kThreadStart: return EAGAIN;
    case test::Call::kAlloc: return ENOMEM;
    default: return EIO;
  }
}

int64_t FileOffset(int iFile) {
  const off_t iPos = lseek(iFile, 0, SEEK_CUR);
  return iPos < 0 ? -1 : static_cast<int64_t>(iPos);
}

int32_t ReadFileAt(const char* pszPath, uint64_t iOffset, void* pBuf, uint32_t nBuf) {
  ResolvedPath oPath;
  if (!ResolvePath(pszPath, &oPath)) return -1;
  const int iFile = open(oPath.strHostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (iFile < 0) return -1;
  const int32_t nRead = TransferAll(nBuf, [=](uint32_t nDone, uint32_t nLeft) {
    return pread(iFile, static_cast<char*>(pBuf) + nDone, nLeft,
                 static_cast<off_t>(iOffset + nDone));
  });
  close(iFile);
  return nRead;
}

bool WriteFileAt(const char* pszPath, uint64_t iOffset, const void* pBuf, uint32_t nBuf) {
  ResolvedPath oPath;
  if (!ResolvePath(pszPath, &oPath)) return false;
  const int iFile = open(oPath.strHostPath.c_str(), O_WRONLY | O_CLOEXEC);
  if (iFile < 0) return false;
  const int32_t nWritten = TransferAll(nBuf, [=](uint32_t nDone, uint32_t nLeft) {
    return pwrite(iFile, static_cast<const char*>(pBuf) + nDone, nLeft,
                  static_cast<off_t>(iOffset + nDone));
  });
  close(iFile);
  return nWritten == static_cast<int32_t>(nBuf);
}

int64_t FileLengthAt(const char* pszPath) {
  ResolvedPath oPath;
  struct stat st;
  if (!ResolvePath(pszPath, &oPath) || stat(oPath.strHostPath.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace internal
}  // namespace qplat
