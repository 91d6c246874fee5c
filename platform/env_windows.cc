// Win32 backend of the platform layer.
//
// Volume files go through the C runtime's descriptor calls in binary mode
// with 64-bit offsets; everything else through the Win32 calls of the same
// name. A failed call leaves its code in GetLastError(): the runtime's calls
// report errno, so their failures are translated (the runtime's _doserrno
// when the system gave the error, else a mapping of errno).
#include <windows.h>
// The layer's own names, not the ANSI/wide macros.
#undef GetDriveType

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/env.h"
#include "platform/env_seams.h"

namespace qplat {
namespace {

uint32_t ErrnoToWin32(int nErrno) {
  switch (nErrno) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
  }
}

// After a failed runtime call: the system's own code when there is one.
void SetErrorFromRuntime() {
  uint32_t nCode = static_cast<uint32_t>(_doserrno);
  if (nCode == 0) nCode = ErrnoToWin32(errno);
  SetLastError(nCode);
}

void SetInjectedError(test::Call eCall) { SetLastError(internal::InjectedErrorCode(eCall)); }

bool Injected(test::Call eCall, const char* pszPath) {
  test::FaultMode eMode;
  if (!internal::TakeFault(eCall, pszPath, &eMode)) return false;
  SetInjectedError(eCall);
  return true;
}

int RuntimeFlags(int iFlags) {
  int nFlags = _O_BINARY;
  switch (iFlags & kOpenReadWrite) {
    case kOpenWrite: nFlags |= _O_WRONLY; break;
    case kOpenReadWrite: nFlags |= _O_RDWR; break;
    default: nFlags |= _O_RDONLY; break;
  }
  if (iFlags & kOpenCreate) nFlags |= _O_CREAT;
  if (iFlags & kOpenTruncate) nFlags |= _O_TRUNC;
  return nFlags;
}

constexpr DWORD kNotAPlainFile =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

bool IsPlainFile(DWORD dwAttributes) { return (dwAttributes & kNotAPlainFile) == 0; }

// Whether a folder on the way to pszPath, below its drive's root (or below
// ExecutableDir() for the log files), is a link or junction. The path's
// last part is the caller's to check.
bool LinkedFolderOnTheWay(const char* pszPath) {
  const std::string strPath = pszPath != nullptr ? pszPath : "";
  // Never destroyed: the log writer opens files while statics go.
  static const std::string& strExeDir = *new std::string(ExecutableDir());
  size_t iFrom = 3;  // past "X:\"
  if (!strExeDir.empty() && strPath.compare(0, strExeDir.size(), strExeDir) == 0) {
    iFrom = strExeDir.size();
  }
  for (size_t iSlash = strPath.find('\\', iFrom); iSlash != std::string::npos;
       iSlash = strPath.find('\\', iSlash + 1)) {
    const DWORD dwAttributes = GetFileAttributesA(strPath.substr(0, iSlash).c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) return false;  // the call itself fails
    if (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
  }
  return false;
}

// False (ERROR_ACCESS_DENIED) when the path leads through a link, or names
// something other than a plain file; a missing file may be opened.
bool MayOpenAsFile(const char* pszPath) {
  const DWORD dwAttributes = GetFileAttributesA(pszPath);
  if (LinkedFolderOnTheWay(pszPath) ||
      (dwAttributes != INVALID_FILE_ATTRIBUTES && !IsPlainFile(dwAttributes))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// CreateFileA for a plain file only: a link is opened as itself (and then
// refused), and a pipe or device that took the file's place after the check
// is refused before any transfer.
HANDLE CreatePlainFile(const char* pszPath, DWORD dwAccess, DWORD dwShare, DWORD dwDisposition,
                       DWORD dwFlags = 0) {
  if (!MayOpenAsFile(pszPath)) return INVALID_HANDLE_VALUE;
  HANDLE hFile = CreateFileA(pszPath, dwAccess, dwShare, nullptr, dwDisposition,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | dwFlags,
                             nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return hFile;
  BY_HANDLE_FILE_INFORMATION oInfo;
  if (GetFileType(hFile) != FILE_TYPE_DISK || !GetFileInformationByHandle(hFile, &oInfo) ||
      !IsPlainFile(oInfo.dwFileAttributes)) {
    CloseHandle(hFile);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return hFile;
}

// The file as a runtime descriptor, opened through CreatePlainFile with the
// runtime's own share mode (reads and writes shared) or reads shared alone.
int OpenPlainFile(const char* pszPath, int iFlags) {
  DWORD dwAccess = 0;
  if ((iFlags & kOpenReadWrite) != kOpenWrite) dwAccess |= GENERIC_READ;
  if (iFlags & kOpenWrite) dwAccess |= GENERIC_WRITE;
  DWORD dwDisposition = OPEN_EXISTING;
  if ((iFlags & kOpenCreate) && (iFlags & kOpenTruncate)) {
    dwDisposition = CREATE_ALWAYS;
  } else if (iFlags & kOpenCreate) {
    dwDisposition = OPEN_ALWAYS;
  } else if (iFlags & kOpenTruncate) {
    dwDisposition = TRUNCATE_EXISTING;
  }
  const DWORD dwShare =
      (iFlags & kOpenShareReadOnly) ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD dwFlags = (iFlags & kOpenSequential) ? FILE_FLAG_SEQUENTIAL_SCAN : 0;
  if (iFlags & kOpenDirect) dwFlags |= FILE_FLAG_NO_BUFFERING;
  HANDLE hFile = CreatePlainFile(pszPath, dwAccess, dwShare, dwDisposition, dwFlags);
  if (hFile == INVALID_HANDLE_VALUE) return -1;
  int iFile = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), RuntimeFlags(iFlags) &
                                                                     ~(_O_CREAT | _O_TRUNC));
  if (iFile < 0) {
    DWORD dwError = GetLastError();
    CloseHandle(hFile);
    SetLastError(dwError ? dwError : ERROR_TOO_MANY_OPEN_FILES);
  }
  return iFile;
}

// A descriptor of 0 would read as "not open" to the library: trade it for
// another one.
int AvoidDescriptorZero(int iFile) {
  if (iFile != 0) return iFile;
  int iOther = _dup(0);
  _close(0);
  if (iOther < 0) SetErrorFromRuntime();
  return iOther;
}

// Seconds since 1970 of a FILETIME (100 ns steps since 1601).
int64_t FileTimeToSeconds(const FILETIME& ft) {
  const uint64_t n = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(n / 10000000ULL) - 11644473600LL;
}

DirEntry ToDirEntry(const WIN32_FIND_DATAA& oData) {
  DirEntry oEntry;
  oEntry.strName = oData.cFileName;
  oEntry.bDirectory = (oData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  oEntry.bPlainFile = IsPlainFile(oData.dwFileAttributes);
  oEntry.nSize = (static_cast<uint64_t>(oData.nFileSizeHigh) << 32) | oData.nFileSizeLow;
  oEntry.tLastWrite = FileTimeToSeconds(oData.ftLastWriteTime);
  return oEntry;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files on descriptors.

namespace {

int OpenFile(const char* pszPath, int iFlags) {
  const int iFile = AvoidDescriptorZero(OpenPlainFile(pszPath, iFlags));
  return iFile < 0 ? -1 : iFile;
}

// Whether a read may go on, as an injected fault decides: it fails, or it
// moves half of *pnBuf.
bool AllowedRead(int iFile, uint32_t* pnBuf) {
  test::FaultMode eMode;
  if (!internal::TakeFileFault(test::Call::kRead, iFile, &eMode)) return true;
  if (eMode == test::FaultMode::kFail) {
    SetInjectedError(test::Call::kRead);
    return false;
  }
  *pnBuf /= 2;
  return true;
}

}  // namespace

int FileOpen(const char* pszPath, int iFlags) {
  if (!internal::FileSeamsInUse()) return OpenFile(pszPath, iFlags);
  return internal::SeamOpen(pszPath, iFlags, [=] { return OpenFile(pszPath, iFlags); });
}

int32_t FileRead(int iFile, void* pBuf, uint32_t nBuf) {
  if (!AllowedRead(iFile, &nBuf)) return -1;
  int n = _read(iFile, pBuf, nBuf);
  if (n < 0) SetErrorFromRuntime();
  return n;
}

int32_t FileWrite(int iFile, const void* pBuf, uint32_t nBuf) {
  const auto fnWrite = [iFile, pBuf](uint32_t nBytes) -> int32_t {
    int n = _write(iFile, pBuf, nBytes);
    if (n < 0) SetErrorFromRuntime();
    return n;
  };
  if (!internal::FileSeamsInUse()) return fnWrite(nBuf);
  return internal::SeamWrite(iFile, nBuf, fnWrite);
}

int32_t FileReadAt(int iFile, void* pBuf, uint32_t nBuf, int64_t iOffset) {
  if (!AllowedRead(iFile, &nBuf)) return -1;
  const HANDLE hFile = reinterpret_cast<HANDLE>(_get_osfhandle(iFile));
  if (hFile == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return -1;
  }
  // A synchronous handle reads at the OVERLAPPED offset, each call at its
  // own, whatever the file pointer (which it moves).
  OVERLAPPED oAt = {};
  oAt.Offset = static_cast<DWORD>(static_cast<uint64_t>(iOffset));
  oAt.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(iOffset) >> 32);
  DWORD nRead = 0;
  const BOOL bRead = ReadFile(hFile, pBuf, nBuf, &nRead, &oAt);
  if (!bRead) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<int32_t>(nRead);
}

bool FileRangeCached(int /*iFile*/, int64_t /*iOffset*/, uint32_t /*nBytes*/) { return false; }

bool FileDirectReads() { return false; }

namespace test {
bool DropFileCache(const char* /*pszPath*/) { return false; }
}  // namespace test

bool FileReadAhead(int /*iFile*/, bool /*bAhead*/) { return true; }

bool FilePrefetch(int /*iFile*/, int64_t /*iOffset*/, uint32_t /*nBytes*/) { return true; }

bool FilePrefetchFetches() { return false; }

int64_t FileSeek(int iFile, int64_t iOffset, Whence eWhence) {
  test::FaultMode eMode;
  if (internal::TakeFileFault(test::Call::kSeek, iFile, &eMode)) {
    SetInjectedError(test::Call::kSeek);
    return -1;
  }
  static const int kOrigin[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  int64_t iPos = _lseeki64(iFile, iOffset, kOrigin[eWhence]);
  if (iPos < 0) SetErrorFromRuntime();
  return iPos < 0 ? -1 : iPos;
}

int64_t FileLength(int iFile) {
  int64_t nLength = _filelengthi64(iFile);
  if (nLength < 0) SetErrorFromRuntime();
  return nLength < 0 ? -1 : nLength;
}

bool FileSync(int iFile) {
  const auto fnSync = [iFile] {
    const intptr_t hOs = _get_osfhandle(iFile);
    if (hOs == -1) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    return FlushFileBuffers(reinterpret_cast<HANDLE>(hOs)) != 0;
  };
  if (!internal::FileSeamsInUse()) return fnSync();
  return internal::SeamSync(iFile, fnSync);
}

void FileStartWriteback(int, int64_t, uint32_t) {}

int FileClose(int iFile) {
  internal::ForgetFilePath(iFile);
  if (_close(iFile) != 0) {
    SetErrorFromRuntime();
    return -1;
  }
  return 0;
}

bool FileExists(const char* pszPath) {
  return !LinkedFolderOnTheWay(pszPath) && GetFileAttributesA(pszPath) != INVALID_FILE_ATTRIBUTES;
}

namespace {

bool CreateSized(const char* pszPath, uint64_t nSize) {
  HANDLE hFile = CreatePlainFile(pszPath, GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER liSize;
  liSize.QuadPart = static_cast<LONGLONG>(nSize);
  bool bOk = SetFilePointerEx(hFile, liSize, nullptr, FILE_BEGIN) && SetEndOfFile(hFile);
  DWORD dwError = GetLastError();
  CloseHandle(hFile);
  if (!bOk) {
    // A file of the wrong size must not be mistaken for a finished one.
    DeleteFileA(pszPath);
    SetLastError(dwError);
  }
  return bOk;
}

}  // namespace

bool CreateFileOfSize(const char* pszPath, uint64_t nSize, bool /*bReserve: SetEndOfFile allocates*/) {
  const auto fnCreate = [=] { return CreateSized(pszPath, nSize); };
  if (!internal::FileSeamsInUse()) return fnCreate();
  return internal::SeamReplace(test::Call::kCreateSized, pszPath, fnCreate);
}

// ---------------------------------------------------------------------------
// Directories and attributes.

FileKind GetFileKind(const char* pszPath) {
  if (pszPath == nullptr || LinkedFolderOnTheWay(pszPath)) return FileKind::kMissing;
  DWORD dwAttributes = GetFileAttributesA(pszPath);
  if (dwAttributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
  // A drive's root is what it is, whatever stands behind its letter.
  const bool bRoot = pszPath[0] != '\0' && pszPath[1] == ':' && pszPath[2] == '\\' &&
                     pszPath[3] == '\0';
  if ((dwAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) && !bRoot) {
    return FileKind::kOther;
  }
  return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::kDirectory : FileKind::kFile;
}

bool MakeDirectory(const char* pszPath) {
  if (Injected(test::Call::kMakeDirectory, pszPath)) return false;
  if (LinkedFolderOnTheWay(pszPath)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return CreateDirectoryA(pszPath, nullptr) != 0;
}

bool RemoveFile(const char* pszPath) {
  const auto fnRemove = [=] {
    if (!LinkedFolderOnTheWay(pszPath)) return DeleteFileA(pszPath) != 0;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  };
  if (!internal::FileSeamsInUse()) return fnRemove();
  return internal::SeamReplace(test::Call::kRemoveFile, pszPath, fnRemove);
}

bool ListDirectory(const char* pszPattern, std::vector<DirEntry>* pEntries) {
  pEntries->clear();
  if (Injected(test::Call::kListDirectory, pszPattern)) return false;
  if (LinkedFolderOnTheWay(pszPattern)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  WIN32_FIND_DATAA oData;
  HANDLE hFind = FindFirstFileA(pszPattern, &oData);
  if (hFind == INVALID_HANDLE_VALUE) {
    // A root directory has no "." and "..": nothing matched, but it exists.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    pEntries->push_back(ToDirEntry(oData));
  } while (FindNextFileA(hFind, &oData));
  DWORD dwError = GetLastError();
  FindClose(hFind);
  if (dwError != ERROR_NO_MORE_FILES) {
    SetLastError(dwError);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Volumes.

DriveType GetDriveType(const char* pszRoot) {
  return static_cast<DriveType>(GetDriveTypeA(pszRoot));
}

bool GetDiskFreeBytes(const char* pszRoot, uint64_t* pnFreeBytes) {
  if (Injected(test::Call::kFreeSpace, pszRoot)) return false;
  ULARGE_INTEGER liAvailable, liTotal, liFree;
  if (!GetDiskFreeSpaceExA(pszRoot, &liAvailable, &liTotal, &liFree)) return false;
  *pnFreeBytes = liFree.QuadPart;
  return true;
}

// ---------------------------------------------------------------------------
// Memory: block buffers are allocations of their own, released whole. Large
// pages (MEM_LARGE_PAGES) need SeLockMemoryPrivilege, so every buffer has
// ordinary ones.

namespace internal {
void* MapBlock(size_t nBytes, bool /*bLargePages*/) {
  return VirtualAlloc(nullptr, nBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapBlock(void* p) { (void)VirtualFree(p, 0, MEM_RELEASE); }
}  // namespace internal

// ---------------------------------------------------------------------------
// Threads: the shared code asks for the priority and for the body's frame.
//
// A host may unload the DLL the moment a job reports that it is done, while
// the job's thread is still on its way out through the library's code. So
// every thread started once the DLL is loaded holds a reference on it and
// ends with FreeLibraryAndExitThread: the DLL stays mapped until the thread
// has left it. Threads started while the DLL is being loaded (the log
// writer) cannot hold one, or the DLL could never be unloaded; their owners
// end them in the unload itself.

namespace {
std::atomic<bool> g_bModuleLoaded{false};
std::atomic<bool> g_bProcessEnding{false};

HMODULE ThisModule() {
  HMODULE hModule = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &hModule);
  return hModule;
}
}  // namespace

namespace internal {
bool RaiseNativePriority(std::thread& oThread) {
  HANDLE hThread = pthread_gethandle(oThread.native_handle());
  return hThread != nullptr && SetThreadPriority(hThread, THREAD_PRIORITY_HIGHEST) != 0;
}

std::function<uint32_t()> WrapThreadBody(std::function<uint32_t()> fnBody) {
  HMODULE hModule = ThisModule();
  // In a program the library is part of the executable: nothing to hold.
  if (!g_bModuleLoaded.load() || hModule == nullptr || hModule == GetModuleHandleA(nullptr)) {
    return fnBody;
  }
  HMODULE hHeld = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCSTR>(&ThisModule), &hHeld)) {
    return fnBody;
  }
  return [fnBody = std::move(fnBody), hHeld]() -> uint32_t {
    uint32_t nExit = fnBody();
    FreeLibraryAndExitThread(hHeld, nExit);
  };
}
}  // namespace internal

// ---------------------------------------------------------------------------
// Time.

uint32_t TickCount() {
  uint32_t nTick;
  if (internal::FakeTick(&nTick)) return nTick;
  return ::GetTickCount();
}

LocalTime GetLocalTime() {
  LocalTime tLocal;
  if (internal::FakeLocalTime(&tLocal)) return tLocal;
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  tLocal.wYear = st.wYear;
  tLocal.byMonth = static_cast<uint8_t>(st.wMonth);
  tLocal.byDay = static_cast<uint8_t>(st.wDay);
  tLocal.byHour = static_cast<uint8_t>(st.wHour);
  tLocal.byMinute = static_cast<uint8_t>(st.wMinute);
  tLocal.bySecond = static_cast<uint8_t>(st.wSecond);
  return tLocal;
}

int64_t WallSeconds() {
  int64_t tSeconds;
  if (internal::FakeWallSeconds(&tSeconds)) return tSeconds;
  return static_cast<int64_t>(_time64(nullptr));
}

int64_t LocalToEpoch(int iYear, int iMonth, int iDay, int iHour, int iMinute, int iSecond) {
  struct tm tmLocal;
  std::memset(&tmLocal, 0, sizeof(tmLocal));
  tmLocal.tm_year = iYear - 1900;
  tmLocal.tm_mon = iMonth - 1;
  tmLocal.tm_mday = iDay;
  tmLocal.tm_hour = iHour;
  tmLocal.tm_min = iMinute;
  tmLocal.tm_sec = iSecond;
  tmLocal.tm_isdst = -1;
  __time64_t t = _mktime64(&tmLocal);
  return t < 0 ? -1 : static_cast<int64_t>(t);
}

namespace internal {
bool EpochToLocal(int64_t tSeconds, LocalTime* pTime) {
  __time64_t t = static_cast<__time64_t>(tSeconds);
  struct tm tmLocal;
  if (_localtime64_s(&tmLocal, &t) != 0) return false;
  pTime->wYear = static_cast<uint16_t>(tmLocal.tm_year + 1900);
  pTime->byMonth = static_cast<uint8_t>(tmLocal.tm_mon + 1);
  pTime->byDay = static_cast<uint8_t>(tmLocal.tm_mday);
  pTime->byHour = static_cast<uint8_t>(tmLocal.tm_hour);
  pTime->byMinute = static_cast<uint8_t>(tmLocal.tm_min);
  pTime->bySecond = static_cast<uint8_t>(tmLocal.tm_sec);
  return true;
}
}  // namespace internal

bool EpochToLocalTime(int64_t tSeconds, LocalTime* pTime) {
  return internal::EpochToLocal(tSeconds, pTime);
}

void Sleep(uint32_t nMillis) {
  if (!internal::SleepHooked(nMillis)) ::Sleep(nMillis);
  internal::CallWakeHook();
}

// ---------------------------------------------------------------------------
// Process and diagnostics.

std::string ExecutableDir() {
  char szPath[1024];
  DWORD nLength = GetModuleFileNameA(nullptr, szPath, sizeof(szPath));
  if (nLength == 0 || nLength >= sizeof(szPath)) return std::string();
  std::string strPath(szPath, nLength);
  size_t iSlash = strPath.rfind('\\');
  return iSlash == std::string::npos ? std::string() : strPath.substr(0, iSlash + 1);
}

void DebugOutput(const char* pszText) {
  OutputDebugStringA(pszText);
  internal::CallDebugHook(pszText);
}

std::string EnvironmentValue(const char* pszName) {
  // Asked twice when the first buffer is too small: the size includes the
  // terminating zero only when it did not fit.
  std::string strValue(64, '\0');
  DWORD nLength = GetEnvironmentVariableA(pszName, &strValue[0], static_cast<DWORD>(strValue.size()));
  if (nLength >= strValue.size()) {
    strValue.assign(nLength, '\0');
    nLength = GetEnvironmentVariableA(pszName, &strValue[0], nLength);
  }
  strValue.resize(nLength < strValue.size() ? nLength : 0);
  return strValue;
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

bool OtherThreadsEnded() { return g_bProcessEnding.load(); }

uint32_t LastErrorCode() { return GetLastError(); }

std::string SystemErrorText(uint32_t nCode) {
  char* pszText = nullptr;
  DWORD nLength = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, nCode, 0x400, reinterpret_cast<char*>(&pszText), 0, nullptr);
  std::string strText;
  if (nLength > 0 && pszText != nullptr) strText.assign(pszText, nLength);
  if (pszText != nullptr) LocalFree(pszText);
  return strText;
}

namespace internal {

void SetLastErrorCode(uint32_t nCode) { SetLastError(nCode); }

uint32_t InjectedErrorCode(test::Call eCall) {
  switch (eCall) {
    case test::Call::kRead: return ERROR_READ_FAULT;
    case test::Call::kWrite:
    case test::Call::kSync: return ERROR_WRITE_FAULT;
    case test::Call::kFreeSpace: return ERROR_NOT_READY;
    case test::Call::kThreadStart:
    case test::Call::kAlloc: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

int64_t FileOffset(int iFile) { return _telli64(iFile); }

int32_t ReadFileAt(const char* pszPath, uint64_t iOffset, void* pBuf, uint32_t nBuf) {
  const int iFile = _open(pszPath, _O_RDONLY | _O_BINARY);
  if (iFile < 0) return -1;
  int32_t nRead = -1;
  if (_lseeki64(iFile, static_cast<int64_t>(iOffset), SEEK_SET) >= 0) {
    nRead = _read(iFile, pBuf, nBuf);
  }
  _close(iFile);
  return nRead;
}

bool WriteFileAt(const char* pszPath, uint64_t iOffset, const void* pBuf, uint32_t nBuf) {
  const int iFile = _open(pszPath, _O_WRONLY | _O_BINARY);
  if (iFile < 0) return false;
  bool bDone = _lseeki64(iFile, static_cast<int64_t>(iOffset), SEEK_SET) >= 0 &&
               _write(iFile, pBuf, nBuf) == static_cast<int>(nBuf);
  _close(iFile);
  return bDone;
}

int64_t FileLengthAt(const char* pszPath) {
  struct _stati64 st;
  return _stati64(pszPath, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace internal
}  // namespace qplat

// Called by the runtime once the DLL's static objects are constructed (in a
// program it is never called). From here on threads hold the DLL.
// At DLL_PROCESS_DETACH a non-null pReserved means the process is ending
// and its other threads are gone already; the runtime destroys the static
// objects after this call.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*hInstance*/, DWORD dwReason, LPVOID pReserved) {
  if (dwReason == DLL_PROCESS_ATTACH) qplat::g_bModuleLoaded.store(true);
  if (dwReason == DLL_PROCESS_DETACH && pReserved != nullptr) qplat::g_bProcessEnding.store(true);
  return TRUE;
}
