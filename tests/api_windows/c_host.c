/* A plain C host: no C++ header, the library reached only through
 * LoadLibraryA and the export names an MSVC-built host links against.
 * Twice in one process: load, format a drive and watch its progress, log
 * a marker, unload; then the marker must be in the log file beside the
 * executable, written out by the unload.
 *
 * Then a third load drives the service object the way a host built by
 * another compiler does: made by fnNewClass, every operation called by its
 * slot in the table of virtual functions with the thiscall convention, a
 * channel recorded, the service stopped and started, the channel read back.
 *
 * The drive is E: from the Wine runner, remounted as a tmpfs of exact size
 * through the runner's control folder. Exit 0: passed, 1: failed, 77: no
 * drive with a capacity can be had here (skipped). */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SKIPPED 77
#define DISK_E 2u
#define DRIVE_REQUEST "E 2200" /* formatting wants more than 2048 MB free */

typedef int (*PFN_MAX_BLOCK)(unsigned long*);
typedef int (*PFN_DISK)(unsigned int);
typedef int (*PFN_DISK_PROGRESS)(unsigned int, unsigned int*);
typedef int (*PFN_DISK_SPACE)(unsigned int, unsigned long*);

/* The records and slots of the interface, as a C host declares them. */
typedef struct PACKED_TIME {
  unsigned short wYear;
  unsigned char byMonth, byDay, byHour, byMinute, bySecond, byReserved;
} PACKED_TIME;
typedef struct DATA_BLOCK_INFO {
  unsigned int dwReadError, dwSegmentStart;
  PACKED_TIME tStart, tEnd;
  unsigned int dwChannel, dwDataType, dwBuffLength, dwHeadSize;
} DATA_BLOCK_INFO;

/* GCC applies thiscall to plain function pointers too, and only warns that
 * C has no classes. */
#pragma GCC diagnostic ignored "-Wattributes"
#define THISCALL __attribute__((thiscall))
typedef int(THISCALL* PFN_LOAD)(void*, unsigned int*, int);
typedef int(THISCALL* PFN_NOARGS)(void*);
typedef void*(THISCALL* PFN_OPEN_WRITE)(void*, unsigned int, unsigned char*, unsigned int);
typedef int(THISCALL* PFN_HANDLE)(void*, void*);
typedef int(THISCALL* PFN_INPUT)(void*, void*, unsigned char*, unsigned int, unsigned int);
typedef void*(THISCALL* PFN_OPEN_READ)(void*, unsigned int, PACKED_TIME, PACKED_TIME);
typedef int(THISCALL* PFN_GET_BLOCK)(void*, void*, unsigned char*, DATA_BLOCK_INFO*);
typedef int(THISCALL* PFN_CURRENT)(void*, unsigned int*);
typedef int (*PFN_CLASS)(void**);

enum {
  kSlotLoadDiskArray = 0,
  kSlotServiceStart = 1,
  kSlotServiceStop = 2,
  kSlotGetCurrentDisk = 4,
  kSlotOpenWriteChannel = 5,
  kSlotCloseWriteChannel = 6,
  kSlotInputWirteChannel = 7,
  kSlotOpenReadChannel = 9,
  kSlotCloseReadChannel = 10,
  kSlotGetDataBlock = 13,
};

#define RET_END 0
#define RET_WAIT 1
#define RET_DATA 2
#define CHANNEL_ID 7u
#define INPUT_BYTES 300000u
#define MAX_BLOCK 0x1FFFC8u

static int g_nFailures = 0;

static void Check(int bOk, const char* pszWhat) {
  if (!bOk) {
    fprintf(stderr, "FAILED: %s\n", pszWhat);
    ++g_nFailures;
  }
}

/* Asks the Wine runner for a drive ("E 2200": a fresh tmpfs of 2200 MiB behind
 * E:, "E -": E: taken away; see cmake/wine-emulator). */
static int RequestDrive(const char* pszLine) {
  const char* pszControl = getenv("QUARNEL_WINE_CONTROL");
  char szRequest[MAX_PATH], szTemp[MAX_PATH], szReply[MAX_PATH], szStatus[64] = "";
  FILE* pFile;
  DWORD dwStart;
  if (pszControl == NULL || *pszControl == '\0') return 0;
  snprintf(szRequest, sizeof szRequest, "%s\\request", pszControl);
  snprintf(szTemp, sizeof szTemp, "%s\\request.tmp", pszControl);
  snprintf(szReply, sizeof szReply, "%s\\reply", pszControl);
  DeleteFileA(szReply);
  pFile = fopen(szTemp, "wb");
  if (pFile == NULL) return 0;
  fprintf(pFile, "%s\n", pszLine);
  fclose(pFile);
  if (!MoveFileA(szTemp, szRequest)) return 0;
  for (dwStart = GetTickCount(); GetTickCount() - dwStart < 60000;) {
    pFile = fopen(szReply, "rb");
    if (pFile != NULL) {
      if (fgets(szStatus, sizeof szStatus, pFile) == NULL) szStatus[0] = '\0';
      fclose(pFile);
      DeleteFileA(szReply);
      return strncmp(szStatus, "ok", 2) == 0;
    }
    Sleep(5);
  }
  return 0;
}

static FARPROC Export(HMODULE hLib, const char* pszName) {
  FARPROC pfn = GetProcAddress(hLib, pszName);
  if (pfn == NULL) fprintf(stderr, "FAILED: no export %s\n", pszName);
  if (pfn == NULL) ++g_nFailures;
  return pfn;
}

/* A data export: GetProcAddress hands it out as a function pointer. */
static const void* const* ExportedTable(HMODULE hLib, const char* pszName) {
  FARPROC pfn = Export(hLib, pszName);
  const void* const* ppTable;
  memcpy(&ppTable, &pfn, sizeof ppTable);
  return ppTable;
}

/* MSVC's name for the interface's table of virtual functions must show
 * g++'s table from slot 0 on (g++'s symbol starts two words earlier). */
static void CheckVftable(HMODULE hLib) {
  const void* const* ppMsvc = ExportedTable(hLib, "??_7COrvQuarnel@@6B@");
  const void* const* ppGnu = ExportedTable(hLib, "_ZTV11COrvQuarnel");
  int i, bSame = ppMsvc != NULL && ppGnu != NULL;
  for (i = 0; bSame && i < 15; ++i) bSame = ppMsvc[i] == ppGnu[2 + i];
  Check(bSame, "the MSVC vftable holds g++'s 15 slots");
}

/* Whether a line containing pszText is in one of the two log files. */
static int LogHolds(const char* pszText) {
  static const char* const kNames[] = {"orvquarnel001.log", "orvquarnel002.log"};
  char szDir[MAX_PATH], szPath[MAX_PATH], szLine[1100];
  char* pszSlash;
  int i, bFound = 0;
  GetModuleFileNameA(NULL, szDir, sizeof szDir);
  pszSlash = strrchr(szDir, '\\');
  if (pszSlash != NULL) pszSlash[1] = '\0';
  for (i = 0; i < 2 && !bFound; ++i) {
    FILE* pFile;
    snprintf(szPath, sizeof szPath, "%s%s", szDir, kNames[i]);
    pFile = fopen(szPath, "rb");
    if (pFile == NULL) continue;
    while (!bFound && fgets(szLine, sizeof szLine, pFile) != NULL) {
      bFound = strstr(szLine, pszText) != NULL;
    }
    fclose(pFile);
  }
  return bFound;
}

static void OneRound(int iRound, unsigned int nMarker) {
  HMODULE hLib = LoadLibraryA("orvquarnel.dll");
  PFN_MAX_BLOCK pfnMaxBlock;
  PFN_DISK pfnFormat, pfnFormatCheck;
  PFN_DISK_PROGRESS pfnProgress;
  PFN_DISK_SPACE pfnSpace;
  unsigned long nMaxBlock = 0, nSpaceMB = 0;
  unsigned int nProgress = 0;
  DWORD dwStart;
  char szMarker[64];

  printf("round %d\n", iRound);
  Check(hLib != NULL, "LoadLibraryA(orvquarnel.dll)");
  if (hLib == NULL) return;
  pfnMaxBlock = (PFN_MAX_BLOCK)Export(hLib, "?fnGetMaxBlockSize@@YAHPAK@Z");
  pfnFormat = (PFN_DISK)Export(hLib, "?fnDiskFormat@@YAHI@Z");
  pfnFormatCheck = (PFN_DISK)Export(hLib, "?fnDiskFormatCheck@@YAHI@Z");
  pfnProgress = (PFN_DISK_PROGRESS)Export(hLib, "?fnDiskFormatProgress@@YAHIPAI@Z");
  pfnSpace = (PFN_DISK_SPACE)Export(hLib, "?fnGetFormatDiskSpace@@YAHIPAK@Z");
  CheckVftable(hLib);
  if (pfnMaxBlock && pfnFormat && pfnFormatCheck && pfnProgress && pfnSpace) {
    Check(pfnMaxBlock(&nMaxBlock) == 1 && nMaxBlock == 0x1FFFC8, "fnGetMaxBlockSize gives 0x1FFFC8");
    Check(pfnFormat(DISK_E) == 1, "fnDiskFormat(E:) starts");
    for (dwStart = GetTickCount(); GetTickCount() - dwStart < 120000; Sleep(10)) {
      if (pfnProgress(DISK_E, &nProgress) == 1 && nProgress >= 100) break;
    }
    Check(nProgress == 100, "format progress reaches 100");
    Check(pfnFormatCheck(DISK_E) == 1, "fnDiskFormatCheck(E:) after formatting");
    Check(pfnSpace(DISK_E, &nSpaceMB) == 1 && nSpaceMB > 0, "fnGetFormatDiskSpace of E:");
    printf("  format space of E: %lu MB\n", nSpaceMB);
    /* A disk number out of range is logged with the number: our marker. */
    pfnProgress(nMarker, &nProgress);
  }
  Check(FreeLibrary(hLib) != 0, "FreeLibrary returns TRUE");
  snprintf(szMarker, sizeof szMarker, "%u out of range", nMarker);
  Check(LogHolds(szMarker), "the line logged before FreeLibrary is in the log file");
}

typedef void (*PFN_ANY)(void);

static PFN_ANY Slot(void* pObject, int iSlot) {
  void** ppTable = *(void***)pObject;
  PFN_ANY pfn;
  memcpy(&pfn, &ppTable[iSlot], sizeof pfn);
  return pfn;
}

static void FillInput(unsigned char* pBuf, unsigned int nInput) {
  unsigned int i;
  for (i = 0; i < INPUT_BYTES; ++i) pBuf[i] = (unsigned char)(i * 31u + nInput * 7u + (i >> 9));
}

/* Records three inputs on channel 7 of E:, stops and starts the service,
 * and reads them back, all through the table of virtual functions. */
static void ServiceRound(void) {
  HMODULE hLib = LoadLibraryA("orvquarnel.dll");
  PFN_DISK pfnFormat;
  PFN_DISK_PROGRESS pfnProgress;
  PFN_CLASS pfnNew, pfnDel;
  void* pService = NULL;
  void* hWrite;
  void* hRead;
  unsigned int aDisks[1] = {DISK_E};
  unsigned int nProgress = 0, nCurrent = 0, nInput, nDelivered = 0, nRight = 0;
  unsigned char* pInput = (unsigned char*)malloc(INPUT_BYTES);
  unsigned char* pBlock = (unsigned char*)malloc(MAX_BLOCK);
  PACKED_TIME tFrom = {2000, 1, 1, 0, 0, 0, 0}, tTo = {2099, 12, 31, 23, 59, 59, 0};
  DATA_BLOCK_INFO info;
  DWORD dwStart;
  int iResult;

  printf("service round\n");
  Check(hLib != NULL && pInput != NULL && pBlock != NULL, "LoadLibraryA(orvquarnel.dll)");
  if (hLib == NULL || pInput == NULL || pBlock == NULL) return;
  pfnFormat = (PFN_DISK)Export(hLib, "?fnDiskFormat@@YAHI@Z");
  pfnProgress = (PFN_DISK_PROGRESS)Export(hLib, "?fnDiskFormatProgress@@YAHIPAI@Z");
  pfnNew = (PFN_CLASS)Export(hLib, "?fnNewClass@@YAHPAPAVCOrvQuarnel@@@Z");
  pfnDel = (PFN_CLASS)Export(hLib, "?fnDelClass@@YAHPAPAVCOrvQuarnel@@@Z");
  if (!pfnFormat || !pfnProgress || !pfnNew || !pfnDel) return;
  Check(pfnFormat(DISK_E) == 1, "fnDiskFormat(E:) starts");
  for (dwStart = GetTickCount(); GetTickCount() - dwStart < 120000; Sleep(10)) {
    if (pfnProgress(DISK_E, &nProgress) == 1 && nProgress >= 100) break;
  }
  Check(pfnNew(&pService) == 1 && pService != NULL, "fnNewClass makes the service object");
  if (pService == NULL) return;

  Check(((PFN_LOAD)Slot(pService, kSlotLoadDiskArray))(pService, aDisks, 1) == 1, "slot 0 LoadDiskArray");
  Check(((PFN_NOARGS)Slot(pService, kSlotServiceStart))(pService) == 1, "slot 1 ServiceStart");
  Check(((PFN_CURRENT)Slot(pService, kSlotGetCurrentDisk))(pService, &nCurrent) == 1 && nCurrent == 'E',
        "slot 4 GetCurrentDisk names E:");
  hWrite = ((PFN_OPEN_WRITE)Slot(pService, kSlotOpenWriteChannel))(pService, CHANNEL_ID, NULL, 0);
  Check(hWrite != NULL, "slot 5 OpenWriteChannel");
  for (nInput = 0; hWrite != NULL && nInput < 3; ++nInput) {
    FillInput(pInput, nInput);
    Check(((PFN_INPUT)Slot(pService, kSlotInputWirteChannel))(pService, hWrite, pInput, INPUT_BYTES, 1) == 1,
          "slot 7 InputWirteChannel");
  }
  Check(((PFN_HANDLE)Slot(pService, kSlotCloseWriteChannel))(pService, hWrite) == 1, "slot 6 CloseWriteChannel");
  Check(((PFN_NOARGS)Slot(pService, kSlotServiceStop))(pService) == 1, "slot 2 ServiceStop");
  Check(((PFN_NOARGS)Slot(pService, kSlotServiceStart))(pService) == 1, "slot 1 ServiceStart again");

  hRead = ((PFN_OPEN_READ)Slot(pService, kSlotOpenReadChannel))(pService, CHANNEL_ID, tFrom, tTo);
  Check(hRead != NULL, "slot 9 OpenReadChannel");
  for (dwStart = GetTickCount(); hRead != NULL && GetTickCount() - dwStart < 60000;) {
    iResult = ((PFN_GET_BLOCK)Slot(pService, kSlotGetDataBlock))(pService, hRead, pBlock, &info);
    if (iResult == RET_END) break;
    if (iResult == RET_WAIT) {
      Sleep(1);
      continue;
    }
    ++nDelivered;
    if (info.dwReadError == 0 && info.dwChannel == CHANNEL_ID && info.dwBuffLength == 3 * INPUT_BYTES) {
      nRight = 1;
      for (nInput = 0; nInput < 3; ++nInput) {
        FillInput(pInput, nInput);
        nRight = nRight && memcmp(pBlock + nInput * INPUT_BYTES, pInput, INPUT_BYTES) == 0;
      }
    }
  }
  Check(nDelivered == 1 && nRight, "slot 13 GetDataBlock gives back the recorded block");
  Check(((PFN_HANDLE)Slot(pService, kSlotCloseReadChannel))(pService, hRead) == 1, "slot 10 CloseReadChannel");
  Check(((PFN_NOARGS)Slot(pService, kSlotServiceStop))(pService) == 1, "slot 2 ServiceStop");
  Check(pfnDel(&pService) == 1, "fnDelClass");
  Check(FreeLibrary(hLib) != 0, "FreeLibrary after the service");
  free(pInput);
  free(pBlock);
}

int main(void) {
  /* Unique per run: the log files stay from earlier runs. */
  unsigned int nMarker = 1000000u + (GetTickCount() % 1000000u) * 2u;
  int iRound;
  if (!RequestDrive(DRIVE_REQUEST)) {
    printf("skipped: formatting needs a drive of exact capacity from the Wine runner (root)\n");
    return SKIPPED;
  }
  for (iRound = 1; iRound <= 2; ++iRound) {
    OneRound(iRound, nMarker + (unsigned int)iRound);
    if (!RequestDrive(DRIVE_REQUEST)) Check(0, "a fresh E: for the next round");
  }
  ServiceRound();
  RequestDrive("E -");
  printf(g_nFailures == 0 ? "passed\n" : "failed\n");
  return g_nFailures == 0 ? 0 : 1;
}
