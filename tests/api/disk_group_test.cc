// The service object's states and refusals at the boundary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "COrvQuarnel.h"
#include "api/CDiskGroup.h"
#include "common/geometry.h"
#include "platform/env.h"
#include "tests/support/debug_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_drives.h"

namespace quarnel {
namespace {

using testing::DebugCapture;
using testing::LogCapture;
using testing::TestDrives;

// Compares whole strings, so a trace has to match to its last character. A text that is absent
// gives -1, which the callers must rule out before they compare two positions.
int IndexOf(const std::vector<std::string>& v, const std::string& s) {
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == s) return static_cast<int>(i);
  }
  return -1;
}

// A null address is refused with 0 by both functions, while the address of a null object pointer
// is a successful delete: a host may delete what it never made.
TEST(DiskGroup, FactoryRefusesNullAndTracesConstruction) {
  EXPECT_EQ(fnNewClass(nullptr), 0);
  EXPECT_EQ(fnDelClass(nullptr), 0);
  COrvQuarnel* pNull = nullptr;
  EXPECT_EQ(fnDelClass(&pNull), 1);

  // The capture starts before the object is made and is read after it is gone, so that both traces
  // fall into it.
  DebugCapture debug;
  COrvQuarnel* pService = nullptr;
  ASSERT_EQ(fnNewClass(&pService), 1);
  ASSERT_NE(pService, nullptr);
  EXPECT_EQ(fnDelClass(&pService), 1);
  const std::vector<std::string> vTexts = debug.Texts();
  const int iMade = IndexOf(vTexts, "CDiskGroup()");
  const int iGone = IndexOf(vTexts, "~CDiskGroup()");
  // Has to hold before the order is tested: with iMade at -1, a destructor trace alone would pass
  // the next check.
  ASSERT_GE(iMade, 0);
  EXPECT_GT(iGone, iMade);
}

// The host tests the result, not only the pointer.
TEST(DiskGroup, FactoryReportsAnObjectThatCannotBeMade) {
  LogCapture log;
  // A value that is neither null nor an object. It is not dereferenced here; only the factory's
  // own store can turn it into the null expected below.
  COrvQuarnel* pService = reinterpret_cast<COrvQuarnel*>(1);
  // The empty name sets no filter and the 1 fails a single allocation, the first one the factory
  // makes.
  qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1);
  EXPECT_EQ(fnNewClass(&pService), 0);
  qplat::test::ClearFaults();
  EXPECT_EQ(pService, nullptr);
  EXPECT_TRUE(log.Contains("fnNewClass-----new CDiskGroup fail"));
}

// The steps share one group, so each count also depends on the loads before it.
TEST(DiskGroup, LoadDiskArrayBounds) {
  TestDrives drives(1, 2100);
  CDiskGroup group;
  LogCapture log;
  // One element more than the 26 the group takes, so the call with 27 is refused for its count and
  // not for a list that is too short.
  unsigned int aDisks[27] = {};
  // A count of 0 gets past the parameter check and fails because nothing was loaded; 27 fails the
  // check itself. The two log texts tell these cases apart.
  EXPECT_EQ(group.LoadDiskArray(aDisks, 0), 0);
  EXPECT_TRUE(log.Contains("LoadDiskArray fail: no disk loaded"));
  EXPECT_EQ(group.DiskCount(), 0);
  EXPECT_EQ(group.LoadDiskArray(aDisks, 27), 0);
  EXPECT_TRUE(log.Contains("LoadDiskArray fail: param is error"));
  EXPECT_EQ(group.LoadDiskArray(nullptr, 1), 0);
  EXPECT_EQ(group.LoadDiskArray(aDisks, -1), 0);

  log.Clear();
  // The log turns a disk number into a letter counted from C without a range check: 67 + 30 = 97,
  // which is 'a'. So "disk(a)" below stands for number 30, not for drive A.
  unsigned int aPair[2] = {drives.DiskNumber(0), 30};
  // One disk that loads is enough for a result of 1; the bad number is logged and skipped.
  EXPECT_EQ(group.LoadDiskArray(aPair, 2), 1);
  EXPECT_EQ(group.DiskCount(), 1);
  EXPECT_TRUE(log.Contains("fnDiskExist fail: disk(a) not exist"));
  EXPECT_TRUE(log.Contains("LoadDiskArray fail: disk(a) is not exist"));

  // A disk listed again, and a letter without a root, take no entry.
  log.Clear();
  // 20 is drive W (67 + 20 = 87), a letter in range but with no root in the test table. The good
  // disk was loaded above already, so a count of 1 also shows that a repeated load does not add
  // up.
  unsigned int aTwice[3] = {drives.DiskNumber(0), drives.DiskNumber(0), 20};
  EXPECT_EQ(group.LoadDiskArray(aTwice, 3), 1);
  EXPECT_EQ(group.DiskCount(), 1);
  EXPECT_TRUE(log.Contains("LoadDiskArray fail: disk(E) is listed twice"));
  // 26 is the largest count accepted, so this list passes the bounds check at full length and
  // still yields a single entry.
  unsigned int aSame[26];
  for (unsigned int& nDisk : aSame) nDisk = drives.DiskNumber(0);
  EXPECT_EQ(group.LoadDiskArray(aSame, 26), 1);
  EXPECT_EQ(group.DiskCount(), 1);

  // A list of which nothing loads is refused and keeps the loaded array.
  log.Clear();
  // The two numbers fail for different reasons, 20 for its missing root and 30 for its range. The
  // count of 1 that follows is left from the load before.
  unsigned int aNone[2] = {20, 30};
  EXPECT_EQ(group.LoadDiskArray(aNone, 2), 0);
  EXPECT_TRUE(log.Contains("LoadDiskArray fail: no disk loaded"));
  EXPECT_EQ(group.DiskCount(), 1);
}

// The trace shows the first listed number, and reads none when the host
// lists none.
TEST(DiskGroup, LoadDiskArrayTracesOnlyListedNumbers) {
  CDiskGroup group;
  // For the counts 0 and -1 the trace must show 0; a 7 there would mean that the list was read
  // although nothing was listed.
  unsigned int aDisks[1] = {7};
  for (int iNumber : {0, -1, 1}) {
    // A new capture for each count, so that a trace from an earlier round cannot satisfy the
    // search.
    DebugCapture debug;
    group.LoadDiskArray(aDisks, iNumber);
    char szExpected[128];
    snprintf(szExpected, sizeof szExpected,
             "\n########LoadDiskArray MAX_DISKS = 26; iNumber=%d; m_bwork=0; uDisk[0]=%u\n",
             iNumber, iNumber > 0 ? 7u : 0u);
    EXPECT_GE(IndexOf(debug.Texts(), szExpected), 0) << iNumber;
  }
}

TEST(DiskGroup, DiskExistRefusesNumbersPastZ) {
  LogCapture log;
  // The first number past Z: 67 + 24 = 91, which is '[', the character in the log text. 23 gives
  // 90, which is 'Z'.
  EXPECT_EQ(CDiskGroup::fnDiskExist(24), 0);
  EXPECT_TRUE(log.Contains("fnDiskExist fail: disk([) not exist"));
  EXPECT_EQ(CDiskGroup::fnDiskExist(23), 0);  // no root for Z: in the test table
}

// Refusals differ by kind of call: opens give a null handle, GetDataBlock gives RET_END, the other
// checked calls give 0. The log text shows that the missing start was the reason and not the false
// handle.
TEST(DiskGroup, EveryChannelOperationIsRefusedBeforeStart) {
  CDiskGroup group;
  LogCapture log;
  unsigned char aData[4] = {1, 2, 3, 4};
  int iDummy = 0;
  // Points to a plain int, so a refusal must come without using it as a channel. That matters
  // because a stopped service does still close channels it knows, as a later test shows.
  void* hFake = &iDummy;
  PACKED_TIME t = {2020, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(group.OpenWriteChannel(1, aData, 4), nullptr);
  EXPECT_TRUE(log.Contains("CDiskGroup::OpenWriteChannel ------!m_bwork return null"));
  EXPECT_EQ(group.CloseWriteChannel(hFake), 0);
  EXPECT_TRUE(log.Contains("CDiskGroup::CloseWriteChannel---failed-----!m_bwork"));
  EXPECT_EQ(group.InputWirteChannel(hFake, aData, 4, 0), 0);
  EXPECT_TRUE(log.Contains("InputWirteChannel-----!m_bwork  return false"));
  EXPECT_EQ(group.FlushWirteChannel(hFake), 0);
  EXPECT_TRUE(log.Contains("FlushWirteChannel-----!m_bwork || m_wtasks="));
  EXPECT_EQ(group.OpenReadChannel(1, t, t), nullptr);
  EXPECT_TRUE(log.Contains("CDiskGroup::OpenReadChannel----!m_bwork"));
  EXPECT_EQ(group.CloseReadChannel(hFake), 0);
  EXPECT_TRUE(log.Contains("CDiskGroup::CloseReadChannel----!m_bwork, hRCHandle="));
  TIME_TABLE_ENTRY* pTable = nullptr;
  EXPECT_EQ(group.TimeTable(hFake, &pTable), 0);
  EXPECT_TRUE(log.Contains("CDiskGroup::TimeTable----!m_bwork, hRCHandle="));
  EXPECT_EQ(group.TimeSeek(hFake, t), 0);
  EXPECT_TRUE(log.Contains("CDiskGroup::TimeSeek----!m_bwork, hRCHandle="));
  DATA_BLOCK_INFO info;
  // RET_END and not RET_WAIT: a host that polls while it gets RET_WAIT would otherwise go on for
  // ever on a service that is not running.
  EXPECT_EQ(group.GetDataBlock(hFake, aData, &info), RET_END);
  EXPECT_TRUE(log.Contains("GetDataBlock-----return RET_END by m_bwork=0,hRCHandle="));
  // Preset to a value the call cannot leave standing: a refused call must still write 0 to its
  // output. The lost count below is preset for the same reason.
  unsigned int nDisk = 77;
  EXPECT_EQ(group.GetCurrentDisk(&nDisk), 0);
  EXPECT_EQ(nDisk, 0u);
  EXPECT_TRUE(log.Contains("GetCurrentDisk------!m_bStart"));
  unsigned int nLost = 5;
  group.GetLostDataCount(&nLost);
  EXPECT_EQ(nLost, 0u);
  // Has no result to check; the step passes when the call returns.
  group.GetLostDataCount(nullptr);
  EXPECT_EQ(group.GetCurrentDisk(nullptr), 0);
  EXPECT_TRUE(log.Contains("CDiskGroup::GetCurrentDisk-----pDisk is null"));
}

TEST(DiskGroup, StartOnEmptyArrayFailsAndStopWhenIdleFailsSilently) {
  CDiskGroup group;
  LogCapture log;
  EXPECT_EQ(group.ServiceStart(), 0);
  EXPECT_TRUE(log.Contains("CDiskGroup::ServiceStart-----StartUp fail"));
  // Drops the lines of the failed start, so that the empty log below speaks for the stop alone.
  log.Clear();
  EXPECT_EQ(group.ServiceStop(), 0);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(DiskGroup, StartFailsOnAnUnformattedDisk) {
  TestDrives drives(1, 2100);
  CDiskGroup group;
  LogCapture log;
  unsigned int aDisk[1] = {drives.DiskNumber(0)};
  // Loading asks only whether the disk exists. An unformatted disk gets in here and is found out
  // by the check at the start.
  ASSERT_EQ(group.LoadDiskArray(aDisk, 1), 1);
  EXPECT_EQ(group.ServiceStart(), 0);
  EXPECT_TRUE(log.Contains("CDiskGroup::ServiceStart-----fnDiskDataVerify fail"));
}

// A disk that fails its check is left out of the service; the others
// record.
TEST(DiskGroup, ABadDiskDoesNotStopTheArray) {
  TestDrives drives(2, 2100);
  // Only the second drive is formatted, so the first one listed is the one that fails.
  ASSERT_TRUE(testing::FormatAndWait(drives.DiskNumber(1)));
  CDiskGroup group;
  LogCapture log;
  unsigned int aDisks[2] = {drives.DiskNumber(0), drives.DiskNumber(1)};
  ASSERT_EQ(group.LoadDiskArray(aDisks, 2), 1);
  ASSERT_EQ(group.ServiceStart(), 1);
  EXPECT_TRUE(log.Contains("CDiskGroup::ServiceStart-----fnDiskDataVerify fail"));
  unsigned int nDisk = 0;
  EXPECT_EQ(group.GetCurrentDisk(&nDisk), 1);
  // The current disk comes back as the code of its drive letter, while LoadDiskArray takes disk
  // numbers. The two must not be mixed up: drive E is 69 here and number 2 there.
  EXPECT_EQ(nDisk, static_cast<unsigned int>(drives.Letter(1)));
  EXPECT_EQ(group.ServiceStop(), 1);
}

// Gives every test two formatted drives in a loaded but stopped group; the tests start the service
// themselves, so they can set up a fault first.
class StartedGroup : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may rely on both disks
  // being loaded.
  void SetUp() override {
    ASSERT_TRUE(testing::FormatAndWait(m_drives.DiskNumber(0)));
    ASSERT_TRUE(testing::FormatAndWait(m_drives.DiskNumber(1)));
    unsigned int aDisks[2] = {m_drives.DiskNumber(0), m_drives.DiskNumber(1)};
    ASSERT_EQ(m_group.LoadDiskArray(aDisks, 2), 1);
  }
  // Declared before the group and therefore destroyed after it: a group that a failed test leaves
  // working still has its drives while it is destroyed.
  TestDrives m_drives{2, 2100};
  CDiskGroup m_group;
};

TEST_F(StartedGroup, StartTwiceStopAndStartAgain) {
  LogCapture log;
  ASSERT_EQ(m_group.ServiceStart(), 1);
  // The second start is refused without disturbing the first: the current disk is still reported
  // below.
  EXPECT_EQ(m_group.ServiceStart(), 0);
  EXPECT_TRUE(log.Contains("CDiskGroup::ServiceStart-----has being working"));
  unsigned int aDisks[1] = {m_drives.DiskNumber(0)};
  EXPECT_EQ(m_group.LoadDiskArray(aDisks, 1), 0);
  EXPECT_TRUE(log.Contains("LoadDiskArray fail: server is working, please stop firstly"));

  unsigned int nDisk = 0;
  EXPECT_EQ(m_group.GetCurrentDisk(&nDisk), 1);
  EXPECT_EQ(nDisk, static_cast<unsigned int>(m_drives.Letter(0)));
  // In and out parameter: the room in the two arrays on entry, the number of disks on success.
  // Room for 1 with 2 disks loaded is refused, and the presets of 9 show that nothing was written.
  unsigned int nCount = 1;
  unsigned int aState[2] = {9, 9};
  unsigned int aDisk[2] = {9, 9};
  EXPECT_EQ(m_group.GetDiskArrayState(&nCount, aState, aDisk), 0);
  EXPECT_EQ(nCount, 1u);
  EXPECT_EQ(aState[0], 9u);
  nCount = 2;
  EXPECT_EQ(m_group.GetDiskArrayState(&nCount, aState, aDisk), 1);
  EXPECT_EQ(nCount, 2u);
  EXPECT_EQ(aState[0], 1u);
  // Disk numbers here, unlike the drive letter that GetCurrentDisk gives.
  EXPECT_EQ(aDisk[1], m_drives.DiskNumber(1));

  EXPECT_EQ(m_group.ServiceStop(), 1);
  unsigned int nLost = 3;
  m_group.GetLostDataCount(&nLost);
  EXPECT_EQ(nLost, 0u);
  // The array stays loaded over a stop, so its state can still be asked for and the service
  // started again without another load.
  nCount = 2;
  EXPECT_EQ(m_group.GetDiskArrayState(&nCount, aState, aDisk), 1);
  EXPECT_EQ(nCount, 2u);
  EXPECT_EQ(m_group.ServiceStart(), 1);
  EXPECT_EQ(m_group.ServiceStop(), 1);
}

// A stop that could not write the index back stops all the same and says
// so; the next start and stop work again.
TEST_F(StartedGroup, StopThatCannotWriteTheIndexBackReportsIt) {
  LogCapture log;
  ASSERT_EQ(m_group.ServiceStart(), 1);
  // Set after the start, whose own index writes must succeed, and limited by name to the index
  // file, so that the write-back at the stop is what fails.
  qplat::test::InjectFault(qplat::test::Call::kWrite, "trackindex");
  EXPECT_EQ(m_group.ServiceStop(), 0);
  qplat::test::ClearFaults();
  EXPECT_TRUE(log.Contains("CBlockSys::ShutDown-----index not written back"));
  EXPECT_TRUE(log.Contains("CDiskGroup::ServiceStop-----ShutDown could not write the index back"));
  // The same 0 as the failed stop above but for another reason, so a host cannot tell the two
  // apart by the result alone.
  EXPECT_EQ(m_group.ServiceStop(), 0) << "stopped: nothing left to stop";
  unsigned int nDisk = 5;
  EXPECT_EQ(m_group.GetCurrentDisk(&nDisk), 0);
  ASSERT_EQ(m_group.ServiceStart(), 1);
  EXPECT_EQ(m_group.ServiceStop(), 1);
}

TEST_F(StartedGroup, FailedEngineStartLeavesNothingBehind) {
  LogCapture log;
  // The write engine's second thread cannot be made.
  qplat::test::InjectFault(qplat::test::Call::kThreadStart, "", 1, 1);
  // The last two arguments of the fault fail one thread start after letting one pass.
  EXPECT_EQ(m_group.ServiceStart(), 0);
  qplat::test::ClearFaults();
  EXPECT_TRUE(log.Contains("CDiskGroup::ServiceStart-----CWTasks->fnStart fail"));
  unsigned int nDisk = 5;
  EXPECT_EQ(m_group.GetCurrentDisk(&nDisk), 0);  // the block store was shut down
  unsigned int nLost = 5;
  m_group.GetLostDataCount(&nLost);
  EXPECT_EQ(nLost, 0u);
  EXPECT_EQ(m_group.DiskCount(), 2);  // the array stays loaded
  // Succeeds only if the failed start left the group stopped, since a working one refuses a second
  // start with 0.
  EXPECT_EQ(m_group.ServiceStart(), 1);
  EXPECT_EQ(m_group.ServiceStop(), 1);
}

TEST_F(StartedGroup, ReadEngineStartFailureUndoesTheWriteEngine) {
  LogCapture log;
  // Write thread and check thread start; the read worker does not.
  qplat::test::InjectFault(qplat::test::Call::kThreadStart, "", 1, 2);
  // Two thread starts pass and the third fails, so the write engine is already running and has to
  // be taken down again.
  EXPECT_EQ(m_group.ServiceStart(), 0);
  qplat::test::ClearFaults();
  EXPECT_TRUE(log.Contains("CDiskGroup::ServiceStart-----CRTasks->fnStart fail"));
  EXPECT_EQ(m_group.ServiceStart(), 1);
  EXPECT_EQ(m_group.ServiceStop(), 1);
}

// A stop stores what the open write channels gathered; channels left open
// across it are freed by a close after the stop, or taken by the next start.
TEST_F(StartedGroup, ChannelsLeftOpenAcrossAStop) {
  PACKED_TIME tFrom = {2000, 1, 1, 0, 0, 0, 0};
  PACKED_TIME tTo = {2099, 1, 1, 0, 0, 0, 0};
  unsigned char aData[512];
  // The pattern repeats after 256 bytes: byte 256 is 1792 mod 256 = 0, the same as byte 0. The
  // channel gets the first half twice, and only because of this does the stored block equal the
  // whole array. Another length or formula must keep that.
  for (unsigned int i = 0; i < sizeof aData; ++i) aData[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(m_group.ServiceStart(), 1);
  HWCHANNEL hStored = m_group.OpenWriteChannel(5, nullptr, 0);
  HWCHANNEL hKept = m_group.OpenWriteChannel(6, nullptr, 0);
  HRCHANNEL hRead = m_group.OpenReadChannel(5, tFrom, tTo);
  ASSERT_NE(hStored, nullptr);
  ASSERT_NE(hKept, nullptr);
  ASSERT_NE(hRead, nullptr);
  // Two inputs, so that the block has an end time.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(m_group.InputWirteChannel(hStored, aData, sizeof aData / 2, 0), 1);
  }
  // Nothing was flushed or closed, so the 512 bytes reach the disk only if the stop itself stores
  // what the channel holds.
  ASSERT_EQ(m_group.ServiceStop(), 1);

  LogCapture log;
  EXPECT_EQ(m_group.CloseReadChannel(hRead), 1);
  EXPECT_EQ(m_group.CloseWriteChannel(hStored), 1);
  // The capture began after the stop. The closes must have been carried out and not turned away
  // because the service is idle.
  EXPECT_FALSE(log.Contains("!m_bwork"));
  // Closed once, a handle is no channel of this service any more.
  EXPECT_EQ(m_group.CloseWriteChannel(hStored), 0);

  ASSERT_EQ(m_group.ServiceStart(), 1);
  EXPECT_EQ(m_group.CloseWriteChannel(hKept), 1);
  HRCHANNEL hCheck = m_group.OpenReadChannel(5, tFrom, tTo);
  ASSERT_NE(hCheck, nullptr);
  // GetDataBlock is not told the size of the buffer, so the buffer must hold the largest payload a
  // block can have.
  std::vector<unsigned char> vBlock(kMaxBlockPayload);
  DATA_BLOCK_INFO info = {};
  // Starts as RET_WAIT to enter the loop. The block is read on another thread, hence the yield;
  // the bound turns a reader that never delivers into a failed test instead of a hang.
  int iResult = RET_WAIT;
  for (int i = 0; i < 200000 && iResult == RET_WAIT; ++i) {
    iResult = m_group.GetDataBlock(hCheck, vBlock.data(), &info);
    if (iResult == RET_WAIT) std::this_thread::yield();
  }
  ASSERT_EQ(iResult, RET_DATA);
  EXPECT_EQ(info.dwReadError, 0u);
  // Two inputs of 256 bytes, joined in one block of 512.
  ASSERT_EQ(info.dwBuffLength, sizeof aData);
  EXPECT_EQ(std::memcmp(vBlock.data(), aData, sizeof aData), 0);
  EXPECT_EQ(m_group.CloseReadChannel(hCheck), 1);
  EXPECT_EQ(m_group.ServiceStop(), 1);
}

// A channel left open across a stop lives through a read-only service,
// which takes no input on it, and records again under the next recorder.
TEST_F(StartedGroup, ChannelLeftOpenThroughAReadOnlyService) {
  unsigned char aData[512] = {};
  ASSERT_EQ(m_group.ServiceStart(), 1);
  HWCHANNEL hKept = m_group.OpenWriteChannel(6, nullptr, 0);
  HWCHANNEL hClosed = m_group.OpenWriteChannel(7, nullptr, 0);
  ASSERT_NE(hKept, nullptr);
  ASSERT_NE(hClosed, nullptr);
  EXPECT_EQ(m_group.InputWirteChannel(hKept, aData, sizeof aData, 0), 1);
  ASSERT_EQ(m_group.ServiceStop(), 1);

  // Changed between a stop and the next start, here and when it is set back below.
  ASSERT_EQ(m_group.SetReadOnly(true), 1);
  ASSERT_EQ(m_group.ServiceStart(), 1);
  // Input and flush are refused, but the close below is not: giving up a channel needs no
  // recorder.
  EXPECT_EQ(m_group.InputWirteChannel(hKept, aData, sizeof aData, 0), 0);
  EXPECT_EQ(m_group.FlushWirteChannel(hKept), 0);
  EXPECT_EQ(m_group.CloseWriteChannel(hClosed), 1);
  ASSERT_EQ(m_group.ServiceStop(), 1);

  ASSERT_EQ(m_group.SetReadOnly(false), 1);
  ASSERT_EQ(m_group.ServiceStart(), 1);
  EXPECT_EQ(m_group.InputWirteChannel(hKept, aData, sizeof aData, 0), 1);
  EXPECT_EQ(m_group.FlushWirteChannel(hKept), 1);
  EXPECT_EQ(m_group.CloseWriteChannel(hKept), 1);
  // The input refused by the read-only service must not appear here as lost data.
  unsigned int nLost = 1;
  m_group.GetLostDataCount(&nLost);
  EXPECT_EQ(nLost, 0u);
  EXPECT_EQ(m_group.ServiceStop(), 1);
}

// Closing a handle twice is refused, whether the service works or not.
TEST_F(StartedGroup, ClosingAChannelTwiceIsRefused) {
  PACKED_TIME tFrom = {2000, 1, 1, 0, 0, 0, 0};
  PACKED_TIME tTo = {2099, 1, 1, 0, 0, 0, 0};
  ASSERT_EQ(m_group.ServiceStart(), 1);
  HWCHANNEL hWrite = m_group.OpenWriteChannel(5, nullptr, 0);
  HRCHANNEL hRead = m_group.OpenReadChannel(5, tFrom, tTo);
  ASSERT_NE(hWrite, nullptr);
  ASSERT_NE(hRead, nullptr);
  LogCapture log;
  EXPECT_EQ(m_group.CloseWriteChannel(hWrite), 1);
  // The service works, so the refusal comes from looking the handle up; the log says "unknown
  // channel" and not "!m_bwork".
  EXPECT_EQ(m_group.CloseWriteChannel(hWrite), 0);
  EXPECT_TRUE(log.Contains("CDiskGroup::CloseWriteChannel---failed-----unknown channel"));
  EXPECT_EQ(m_group.CloseReadChannel(hRead), 1);
  EXPECT_EQ(m_group.CloseReadChannel(hRead), 0);
  EXPECT_TRUE(log.Contains("CDiskGroup::CloseReadChannel----unknown channel"));
  EXPECT_EQ(m_group.ServiceStop(), 1);
}

// An open that runs out of memory at any of its allocations opens nothing
// and leaves nothing behind: a write channel that cannot be listed gives
// back the queue buffer it brought, or every such failure would keep 2 MB.
TEST_F(StartedGroup, OpenThatRunsOutOfMemoryLeavesNothingBehind) {
  const PACKED_TIME tFrom = {2000, 1, 1, 0, 0, 0, 0};
  const PACKED_TIME tTo = {2099, 1, 1, 0, 0, 0, 0};
  const char* const pszNotListed = "CDiskGroup::ListChannel-----no memory, channel 5 not opened";
  ASSERT_EQ(m_group.ServiceStart(), 1);
  // The measure for a leak: a failed open that kept its queue buffer would leave the capacity
  // changed.
  const uint32_t nCapacity = m_group.WriteQueueCapacity();
  ASSERT_GT(nCapacity, 0u);
  LogCapture log;
  // Each allocation of an open fails in turn, until one fails the listing.
  for (int nSkip = 0; nSkip < 64 && log.Count(pszNotListed) == 0; ++nSkip) {
    // Lets nSkip allocations pass and fails the next one: 0 fails the first, 3 the fourth.
    qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, nSkip);
    HWCHANNEL hChannel = m_group.OpenWriteChannel(5, nullptr, 0);
    // Cleared before the close and the checks, so that a fault not yet used up cannot hit them.
    qplat::test::ClearFaults();
    // An open may get through in a round; its channel is closed, so that the capacity is compared
    // with no channel left open.
    if (hChannel != nullptr) {
      EXPECT_EQ(m_group.CloseWriteChannel(hChannel), 1);
    }
    EXPECT_EQ(nCapacity, m_group.WriteQueueCapacity()) << "allocation " << nSkip;
  }
  // Shows that the loop ended because the listing failed and not because it ran out of its 64
  // rounds.
  EXPECT_EQ(1, log.Count(pszNotListed));
  // A closed read channel's buffers are kept for the next open: one open
  // first, so that every open below makes the same allocations.
  HRCHANNEL hFirst = m_group.OpenReadChannel(5, tFrom, tTo);
  ASSERT_NE(hFirst, nullptr);
  EXPECT_EQ(m_group.CloseReadChannel(hFirst), 1);
  // Goes on while the count is 1, the line left by the write channel above, and ends when a read
  // channel's listing adds the second.
  for (int nSkip = 0; nSkip < 64 && log.Count(pszNotListed) == 1; ++nSkip) {
    qplat::test::InjectFault(qplat::test::Call::kAlloc, "", 1, nSkip);
    HRCHANNEL hChannel = m_group.OpenReadChannel(5, tFrom, tTo);
    qplat::test::ClearFaults();
    if (hChannel != nullptr) {
      EXPECT_EQ(m_group.CloseReadChannel(hChannel), 1);
    }
  }
  EXPECT_EQ(2, log.Count(pszNotListed));
  unsigned int nLost = 1;
  m_group.GetLostDataCount(&nLost);
  EXPECT_EQ(nLost, 0u);
  EXPECT_EQ(m_group.ServiceStop(), 1);
}

// Works through the exported factory with a second object on the fixture's drives; the fixture's
// own group is loaded but never started here.
TEST_F(StartedGroup, DestroyingAWorkingObjectStopsItFirst) {
  COrvQuarnel* pService = nullptr;
  ASSERT_EQ(fnNewClass(&pService), 1);
  unsigned int aDisks[2] = {m_drives.DiskNumber(0), m_drives.DiskNumber(1)};
  ASSERT_EQ(pService->LoadDiskArray(aDisks, 2), 1);
  ASSERT_EQ(pService->ServiceStart(), 1);
  HWCHANNEL hWrite = pService->OpenWriteChannel(9, nullptr, 0);
  ASSERT_NE(hWrite, nullptr);
  unsigned char aData[1000] = {};
  EXPECT_EQ(pService->InputWirteChannel(hWrite, aData, sizeof aData, 0), 1);
  EXPECT_EQ(pService->CloseWriteChannel(hWrite), 1);
  // No ServiceStop before this: the delete has to stop the working service itself.
  EXPECT_EQ(fnDelClass(&pService), 1);
  // The stop wrote the index back with the volume closed.
  const std::vector<uint8_t> vIndex = testing::ReadWholeFile(
      std::string(1, m_drives.Letter(0)) + ":\\DVRRec\\trackindex");
  // The index header is 40 bytes long, so a file of at least that size makes the byte read below
  // valid.
  ASSERT_GE(vIndex.size(), 40u);
  // bClosed is a little-endian 32-bit field at offset 24, so its low byte holds the 1. It is 0
  // while the volume is being written, as this first disk was until the delete.
  EXPECT_EQ(vIndex[24], 1);  // bClosed
}

}  // namespace
}  // namespace quarnel
