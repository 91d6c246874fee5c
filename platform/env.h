// The one interface between the library and the operating system.
//
// Every file, directory, volume, thread, lock, clock and diagnostics call of
// the library goes through these declarations. env_posix.cc and
// env_windows.cc implement them, concern by concern in the same order; no
// other folder includes an OS header.
//
// Paths are always given the way the volume code spells them on Windows,
// "E:\DVRRec\track00001": a drive letter, a colon and backslashes. The POSIX
// backend resolves the letter through its drive table (drive_table.h); the
// Win32 backend hands the path to the system as it stands.
//
// Errors: every call that fails leaves its error code for LastErrorCode() on
// the calling thread, the way GetLastError/errno do, and returns the value
// named in its comment. Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/thread_annotations.h"

namespace qplat {

// ---------------------------------------------------------------------------
// Files on integer descriptors, with the C runtime's _open family semantics:
// binary mode always, 64-bit offsets also in a 32-bit build, and a descriptor
// counts as open only when it is > 0 (the library tests "> 0" everywhere).
//
// Only plain files are opened, created or replaced. A path whose last part
// is a symbolic link, a junction, a FIFO, a device or a socket, or that
// passes through a linked folder below its drive's root (or below
// ExecutableDir()), is refused at once with EACCES / ERROR_ACCESS_DENIED:
// nothing the volume holds can send a read or write elsewhere or block it.

enum OpenFlags : int {
  kOpenRead = 0x0001,
  kOpenWrite = 0x0002,
  kOpenReadWrite = 0x0003,
  kOpenCreate = 0x0100,    // create when missing (_O_CREAT)
  kOpenTruncate = 0x0200,  // cut to 0 bytes (_O_TRUNC)
  // Share mode of CreateFileA's FILE_SHARE_READ alone: while this descriptor
  // is open nobody else may open the file for writing, and the open fails
  // when someone already has it open for writing. Without it a descriptor
  // shares everything, like _open.
  kOpenShareReadOnly = 0x1000,
  // A hint that the file is read mostly in order, so that the system reads
  // further ahead (POSIX_FADV_SEQUENTIAL / FILE_FLAG_SEQUENTIAL_SCAN).
  kOpenSequential = 0x2000,
  // Transfers that skip the system's file cache (O_DIRECT /
  // FILE_FLAG_NO_BUFFERING): each one's buffer, offset and length must lie on
  // kDirectAlign. Where the file system refuses it the open fails.
  kOpenDirect = 0x4000,
};

constexpr uint32_t kDirectAlign = 4096;

enum Whence : int { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// Returns a descriptor > 0, or -1.
int FileOpen(const char* pszPath, int iFlags);
// Bytes read (0 at the end of the file), or -1.
int32_t FileRead(int iFile, void* pBuf, uint32_t nBuf);
// Bytes written, or -1.
int32_t FileWrite(int iFile, const void* pBuf, uint32_t nBuf);
// The new offset, or -1.
int64_t FileSeek(int iFile, int64_t iOffset, Whence eWhence);
// Bytes read at iOffset (0 at the end of the file), or -1. Threads may read
// one descriptor so at once; where FileRead and FileWrite go on from after
// it is the system's (POSIX leaves the offset, Windows moves it).
int32_t FileReadAt(int iFile, void* pBuf, uint32_t nBuf, int64_t iOffset);
// Whether every page of nBytes at iOffset is in the system's file cache
// now (cachestat). False when it is not, or when the system cannot tell.
bool FileRangeCached(int iFile, int64_t iOffset, uint32_t nBytes);
// Whether reads through kOpenDirect, told by FileRangeCached what the cache
// holds, are worth their descriptors here. Windows cannot tell what its
// cache holds, so the library reads through the cache alone there.
bool FileDirectReads();
// Whether the system reads ahead of what is asked for on this descriptor
// (POSIX_FADV_SEQUENTIAL) or reads only that (POSIX_FADV_RANDOM). A hint
// only; false when the system refused it. Windows sets read-ahead once, at
// the open (kOpenSequential), and does nothing here.
bool FileReadAhead(int iFile, bool bAhead);
// Asks the system to start reading nBytes at iOffset into its cache now,
// without waiting (POSIX_FADV_WILLNEED), so that a later read of them finds
// them there. A hint only; false when the system refused it. Windows has no
// such call for a file and does nothing here.
bool FilePrefetch(int iFile, int64_t iOffset, uint32_t nBytes);
// Whether FilePrefetch fetches anything: where it does not, nothing need
// be opened or queued for it.
bool FilePrefetchFetches();
// The file's length in bytes (_filelength), or -1.
int64_t FileLength(int iFile);
// Makes the file's written data durable (fdatasync / FlushFileBuffers), so
// that it survives a power cut. False on failure.
// REQUIRES: iFile is open for writing.
bool FileSync(int iFile);
// Asks the system to start writing nBytes at iOffset to the disk now,
// without waiting (sync_file_range on POSIX), so that a later FileSync has
// little left to wait for. A hint only: nothing is durable until FileSync,
// and Windows, whose cache writes behind on its own, does nothing here.
void FileStartWriteback(int iFile, int64_t iOffset, uint32_t nBytes);
// 0, or -1.
int FileClose(int iFile);
// Whether the path exists, as _access(path, 0); a link counts as itself.
bool FileExists(const char* pszPath);

// Creates pszPath (replacing an existing file) and gives it nSize bytes, the
// way CreateFileA + SetFilePointer + SetEndOfFile do. bReserve asks for the
// space to be really allocated (fallocate on a plain drive) so that later
// writes never meet a full disk; drives with a set capacity are always
// extended sparsely. False on failure.
bool CreateFileOfSize(const char* pszPath, uint64_t nSize, bool bReserve);

// ---------------------------------------------------------------------------
// Directories and attributes.

// kOther: a symbolic link, junction or special file, which is never followed.
enum class FileKind { kMissing, kFile, kDirectory, kOther };

// GetFileAttributesA: what the path names. kMissing also when the query fails
// or the path passes through a linked folder.
FileKind GetFileKind(const char* pszPath);
// CreateDirectoryA. False on failure (also when it exists).
bool MakeDirectory(const char* pszPath);
// DeleteFileA. False on failure.
bool RemoveFile(const char* pszPath);

struct DirEntry {
  std::string strName;      // the entry's name, without its directory
  bool bDirectory = false;
  bool bPlainFile = false;  // neither a directory nor a link or special file
  uint64_t nSize = 0;       // bytes, for plain files
  int64_t tLastWrite = 0;   // seconds since 1970, for ordering only
};

// FindFirstFileA/FindNextFileA over a pattern such as "E:\DVRRec\*.*" (the
// pattern's last component is "*.*" or "*"; other wildcards are not used).
// The entries "." and ".." are listed as the system lists them; a link is
// listed as itself. False when the directory cannot be listed, or is a link
// (other than the drive's root).
bool ListDirectory(const char* pszPattern, std::vector<DirEntry>* pEntries);

// ---------------------------------------------------------------------------
// Volumes.

// GetDriveTypeA's values.
enum class DriveType : uint32_t {
  kUnknown = 0,
  kNoRootDir = 1,
  kRemovable = 2,
  kFixed = 3,
  kRemote = 4,
  kCdRom = 5,
  kRamDisk = 6,
};

// The type of the drive whose root is pszRoot ("E:\").
DriveType GetDriveType(const char* pszRoot);
// GetDiskFreeSpaceExA's total number of free bytes (not the caller's quota).
bool GetDiskFreeBytes(const char* pszRoot, uint64_t* pnFreeBytes);

// ---------------------------------------------------------------------------
// Memory. The library's fixed buffers are allocated here so that tests can
// make an allocation fail.

void* MemAlloc(size_t nBytes);  // null on failure
void MemFree(void* p);          // null is allowed

// The 2 MB buffers that cameras fill, the write queue holds and read
// channels play from, taken from the system itself (mmap / VirtualAlloc)
// and given back to it when freed. The C heap would keep them: glibc serves
// blocks this large from its arenas once it has seen a few come and go, so
// a write queue that borrowed for a burst would stay that large. The
// allocation-fault seam counts these with MemAlloc's.
//
// kLarge asks for 2 MB pages where the system gives them to any process
// (Linux's transparent huge pages, when allowed for regions that ask):
// every block copied into or out of such a buffer then misses the TLB once
// instead of 512 times. It is a hint; where refused, or on Windows, whose
// large pages need a privilege that service accounts lack, the buffer has
// ordinary pages. Making a large page may compact memory first, so it is
// for buffers made where a wait is harmless, not in a camera's call. A
// kLarge buffer always begins on a 2 MB boundary (64 KB on Windows), so it
// can take transfers that skip the cache (kOpenDirect).
enum class BlockPages { kSmall, kLarge };
// Null on failure; its pages read as zero.
void* BlockAlloc(size_t nBytes, BlockPages ePages = BlockPages::kSmall);
void BlockFree(void* p);  // from BlockAlloc; null is allowed

// ---------------------------------------------------------------------------
// Threads and synchronisation. std:: facilities do the work inside.

// Destroying a Thread that was not joined lets the thread run on, detached;
// a job thread may so drop its own handle when it ends.
class Thread {
 public:
  virtual ~Thread() = default;
  // Asks for the platform's highest normal thread priority (two steps above
  // normal). The system may refuse; false then, and the thread runs on.
  virtual bool RaisePriority() = 0;
  // Waits without time-out until the thread has ended.
  virtual void Join() = 0;
};

// Starts fnBody on a new thread at once. Null when the thread cannot be made.
std::unique_ptr<Thread> StartThread(std::function<uint32_t()> fnBody);

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An unnamed mutex as CreateMutexA makes it: owned by the thread that took
// it, re-entrant for that thread, released by the same thread.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  // Waits at most nMillis (kInfinite: no time-out). False only on time-out.
  bool WaitFor(uint32_t nMillis) TRY_ACQUIRE(true);
  void Release() RELEASE();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// An auto-reset event, not signalled at creation: a Wait that sees it
// signalled returns true and resets it.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Reset();
  // True when signalled within nMillis (kInfinite: no time-out).
  bool Wait(uint32_t nMillis);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// A plain lock, not re-entrant, for state that threads hand over through a
// CondVar.
class CAPABILITY("mutex") Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Acquire() ACQUIRE();
  void Release() RELEASE();
  // BasicLockable, for std:: holders; the analysis sees only LockHold.
  void lock() ACQUIRE() { Acquire(); }
  void unlock() RELEASE() { Release(); }

 private:
  friend class CondVar;
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// A condition variable bound to one Lock. Waits may wake spuriously: callers
// test their condition in a loop.
class CondVar {
 public:
  explicit CondVar(Lock* pLock);
  ~CondVar();
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;
  // REQUIRES: the calling thread holds the lock (held again on return).
  void Wait();
  // False when nMillis passed without a signal.
  // REQUIRES: the calling thread holds the lock (held again on return).
  bool WaitFor(uint32_t nMillis);
  void Signal();
  void SignalAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
  Lock* const m_pLock;
};

// The stop request that periodic work waits on between its passes: once Set,
// every Pause returns at once until Reset. Pause goes to the test sleep hook
// when one is set, so that tests run any number of periods at once.
class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits nMillis or until Set; true when set.
  bool Pause(uint32_t nMillis);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// A re-entrant critical section.
class CAPABILITY("mutex") CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter() ACQUIRE();
  void Leave() RELEASE();
  // BasicLockable, for std:: holders; the analysis sees only
  // CriticalSectionHold.
  void lock() ACQUIRE() { Enter(); }
  void unlock() RELEASE() { Leave(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

// Each holds its lock for one scope (a Mutex without time-out).
class SCOPED_CAPABILITY MutexHold {
 public:
  explicit MutexHold(Mutex* pMutex) ACQUIRE(pMutex) : m_pMutex(pMutex) {
    m_pMutex->WaitFor(kInfinite);
  }
  ~MutexHold() RELEASE() { m_pMutex->Release(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  Mutex* const m_pMutex;
};

class SCOPED_CAPABILITY LockHold {
 public:
  explicit LockHold(Lock* pLock) ACQUIRE(pLock) : m_pLock(pLock) { m_pLock->Acquire(); }
  ~LockHold() RELEASE() { m_pLock->Release(); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  Lock* const m_pLock;
};

class SCOPED_CAPABILITY CriticalSectionHold {
 public:
  explicit CriticalSectionHold(CriticalSection* pSection) ACQUIRE(pSection)
      : m_pSection(pSection) {
    m_pSection->Enter();
  }
  ~CriticalSectionHold() RELEASE() { m_pSection->Leave(); }
  CriticalSectionHold(const CriticalSectionHold&) = delete;
  CriticalSectionHold& operator=(const CriticalSectionHold&) = delete;

 private:
  CriticalSection* const m_pSection;
};

// ---------------------------------------------------------------------------
// Time. All three clocks follow the test clock when one is set (below).

// GetTickCount: milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t TickCount();

// GetLocalTime, without day of week and milliseconds.
struct LocalTime {
  uint16_t wYear = 0;
  uint8_t byMonth = 0;
  uint8_t byDay = 0;
  uint8_t byHour = 0;
  uint8_t byMinute = 0;
  uint8_t bySecond = 0;
};
LocalTime GetLocalTime();

// time(): seconds since 1970.
int64_t WallSeconds();

// mktime() of a local calendar time with the daylight-saving flag -1.
// Returns -1 when the runtime does not accept the time (for instance all 0).
int64_t LocalToEpoch(int iYear, int iMonth, int iDay, int iHour, int iMinute,
                     int iSecond);

// localtime() of seconds since 1970; false when the runtime does not take
// them.
bool EpochToLocalTime(int64_t tSeconds, LocalTime* pTime);

// Sleep(ms). Goes to the test sleep hook when one is set.
void Sleep(uint32_t nMillis);

// A named place between two steps that another thread could come between;
// a test hook (test::SetTestPointHook) runs there, so that a test can make
// that other thread come between them. One atomic load while no hook is set.
void TestPoint(const char* pszPoint);

// ---------------------------------------------------------------------------
// Process and diagnostics.

// Directory of the process's main executable, with its trailing separator
// ("\" on Windows, "/" on POSIX).
std::string ExecutableDir();

// OutputDebugStringA. On POSIX the text goes to stderr only when the
// environment variable QUARNEL_DEBUG_OUTPUT is 1.
void DebugOutput(const char* pszText);

// True once the process is ending and the system has already ended every
// other thread (a Windows process exit unloads the DLL after that): such
// threads can then not be waited for. Always false on POSIX.
bool OtherThreadsEnded();

// The value of an environment variable, empty when it is not set.
std::string EnvironmentValue(const char* pszName);

// Whether standard output is a terminal (a progress bar can redraw itself).
bool StdoutIsTerminal();

// The calling thread's last system error code (GetLastError / errno).
uint32_t LastErrorCode();
// The system's message text for a code (FormatMessageA / strerror), empty
// when the system has none. May end with CR LF on Windows.
std::string SystemErrorText(uint32_t nCode);

// ---------------------------------------------------------------------------
// Drive table. On POSIX the drive letters of the paths above are mapped to
// directories by a table (see drive_table.h); on Windows the letters are the
// system's own and the table is empty.

struct DriveInfo {
  char cLetter = 0;           // 'C'..'Z' (upper case)
  std::string strDirectory;   // the folder the letter stands for
  uint64_t nCapacityBytes = 0;  // 0: the filesystem's own free space counts
};

// The drives the table names, in letter order.
std::vector<DriveInfo> ListDrives();
// The file the table is read from.
std::string DriveTablePath();
// Why the table could not be used ("drive table /etc/x line 3: ..."), empty
// when it is fine or missing. A bad table names no drives at all.
std::string DriveTableError();

// ---------------------------------------------------------------------------
// Test seams. Production code never calls these; tests use them so that no
// test waits for a real period or needs a broken disk.
namespace test {

// Freezes all clocks at the given values; AdvanceClock moves them together
// (tick, local time and wall seconds).
void UseFakeClock(uint32_t nTick, const LocalTime& tLocal);
void AdvanceClock(uint32_t nMillis);
void SetFakeTick(uint32_t nTick);
void UseRealClock();
bool FakeClockActive();

// From now on FileDirectReads() answers false (bOn) or as the system
// allows (!bOn), for read engines started after the call.
void UseCachedReadsOnly(bool bOn);

// Replaces Sleep for every thread; null restores real sleeping.
void SetSleepHook(std::function<void(uint32_t nMillis)> fnHook);

// Called by every thread each time it returns from a blocking wait of this
// layer (Sleep, Event, CondVar, StopEvent, a Mutex it had to wait for), on
// that thread; null removes it. Counts how often idle threads wake.
void SetWakeHook(std::function<void()> fnHook);

// Receives every DebugOutput text (in addition to the normal sink); null
// removes it.
void SetDebugOutputHook(std::function<void(const char*)> fnHook);

// Runs at every TestPoint, on the thread that reaches it, with the point's
// name; null removes it.
void SetTestPointHook(std::function<void(const char* pszPoint)> fnHook);

// The calls that can be made to fail.
enum class Call {
  kOpen,
  kRead,
  kWrite,
  kSeek,
  kSync,
  kCreateSized,
  kMakeDirectory,
  kRemoveFile,
  kListDirectory,
  kFreeSpace,
  kThreadStart,
  kAlloc,
};

enum class FaultMode {
  kFail,   // the call fails as the system would (-1, false, null)
  kShort,  // reads and writes transfer half of what was asked, then succeed
};

// The next nCount calls of eCall whose path contains strPathPart (the path
// the descriptor was opened with, for descriptor calls; empty matches every
// call, and the only choice for kThreadStart and kAlloc) fail, after nSkip
// matching calls have gone through. nCount -1: until cleared.
void InjectFault(Call eCall, const std::string& strPathPart, int nCount = -1,
                 int nSkip = 0, FaultMode eMode = FaultMode::kFail);
void ClearFaults();

// Keeps, from now on, the path of every descriptor opened, so that faults
// on descriptor calls can be armed after the descriptor was opened (and the
// power-cut simulator knows every file). Costs a lock per open and close.
void KeepFilePaths();

// Power-cut simulator. While armed, the bytes that each write to a file of
// the plan's drives replaces are held apart until FileSync makes that file
// durable. A cut keeps a random share of the 4 KB pieces that were not
// durable yet and puts the old bytes back into the others, so a write may
// be torn anywhere; from then on every file call on those drives fails, as
// for a service whose machine lost power, until RestorePower. Creating,
// truncating and removing a file count as durable at once.
struct PowerCutPlan {
  std::string strDrives;       // letters of the drives the cut hits: "EF"
  uint32_t nSeed = 1;          // chooses the pieces that survive
  uint32_t nKeepPercent = 50;  // chance that a piece not yet durable survives
  // The cut comes by itself right after the nAtChange-th change (a write,
  // or a file created, truncated or removed) of a file whose path contains
  // strChangePart; 0: only CutPower cuts.
  uint32_t nAtChange = 0;
  std::string strChangePart;
};
void ArmPowerCut(const PowerCutPlan& plan);
// Cuts now. False when the simulator is not armed or has cut already.
bool CutPower();
// True once the cut has come, waiting at most nMillis for it.
bool WaitForPowerCut(uint32_t nMillis);
// Whether all of the bytes [iOffset, iOffset + nBytes) of the file were
// durable when the power was cut last.
bool WasDurableAtCut(const std::string& strPath, uint64_t iOffset, uint64_t nBytes);
// Power is back: file calls work again on what the cut left, and nothing is
// held apart any more.
void RestorePower();

// Reads the drive table again now (after a test changed QUARNEL_DRIVES).
void ReloadDriveTable();

// Makes the file's data durable and drops it from the system's file cache,
// so that the next reads of it come from the disk. False where the system
// cannot drop one file's cache (Windows), or when the file cannot be opened.
bool DropFileCache(const char* pszPath);

}  // namespace test
}  // namespace qplat
