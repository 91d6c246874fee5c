/*
 * Tests which of the two log files receives the service's lines. One group lays out both files
 * before the start, logs one line and checks where it landed and whether that file was emptied
 * first. The other group starts in 001, fills files by resizing them and moves the fake clock to
 * see when a full file is left. Lines are written by a separate writer thread, so contents are
 * read only after the service is destroyed or the line is known to be written.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/CLogService.h"
#include "platform/env.h"
#include "tests/log/log_fixture.h"

namespace quarnel {
namespace testing {
namespace {

namespace fs = std::filesystem;

// 20 * 1024 * 1024 = 20971520 bytes. The cases below pin the boundary: a file of exactly this size
// is full, one of kFull - 1 bytes still takes lines.
constexpr uint64_t kFull = 0x1400000;
const std::string kOld = "old line\r\n";
const std::string kNewLine = std::string(kStartStamp) + "new\r\n";

// What a file holds before the service starts.
struct Before {
  enum Kind { kMissing, kSmall, kSized } eKind = kMissing;
  uint64_t nSize = 0;
  int iAgeSeconds = 0;  // how long ago it was last written
};

struct ChoiceCase {
  const char* pszName;
  Before oFile1, oFile2;
  const char* pszChosen;
  bool bEmptiedFirst;  // the chosen file holds only the new line
};

const Before kNone{};
const Before kSmall{Before::kSmall, 0, 0};
Before Sized(uint64_t nSize, int iAgeSeconds = 0) { return Before{Before::kSized, nSize, iAgeSeconds}; }

class LogFileChoiceTest : public LogServiceTest {
 protected:
  // Leaves a missing file missing and gives a small one the current time as its age. Only sized
  // files get a chosen age, because age only decides between two full files.
  void Prepare(const char* pszName, const Before& oBefore) {
    const std::string strPath = m_oDir.Path(pszName);
    if (oBefore.eKind == Before::kSmall) m_oDir.Write(pszName, kOld);
    if (oBefore.eKind != Before::kSized) return;
    ASSERT_TRUE(qplat::CreateFileOfSize(strPath.c_str(), oBefore.nSize, false));
    // Must follow the creation, which sets the time itself. An age of 100 puts the file 100 s
    // before one of age 0, whatever time passes between the two calls.
    fs::last_write_time(strPath, m_tBase - std::chrono::seconds(oBefore.iAgeSeconds));
  }

  // One time for all files, so that files of the same age have equal times.
  const fs::file_time_type m_tBase = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(LogFileChoiceTest, StartsWithTheFirstFileThatIsNotFull) {
  const std::vector<ChoiceCase> vCases = {
      {"none", kNone, kNone, kFile1, true},
      {"001 small", kSmall, kNone, kFile1, false},
      {"001 one byte short of full", Sized(kFull - 1), kNone, kFile1, false},
      {"001 full, no 002", Sized(kFull), kNone, kFile2, true},
      {"001 full, 002 small", Sized(kFull), kSmall, kFile2, false},
      {"both full, 001 older", Sized(kFull, 100), Sized(kFull + 1), kFile1, true},
      {"both full, 002 older", Sized(kFull), Sized(kFull, 100), kFile2, true},
      {"both full, same time", Sized(kFull), Sized(kFull), kFile2, true},
  };
  for (const ChoiceCase& oCase : vCases) {
    SCOPED_TRACE(oCase.pszName);
    // The cases share one folder, so the files of the previous case have to go first.
    for (const char* pszName : {kFile1, kFile2}) fs::remove(m_oDir.Path(pszName));
    Prepare(kFile1, oCase.oFile1);
    Prepare(kFile2, oCase.oFile2);
    // Compares pointers, not text. It works because the cases hold kFile1 or kFile2 themselves; a
    // literal with the same name need not match.
    const char* pszOther = oCase.pszChosen == kFile1 ? kFile2 : kFile1;
    const bool bOtherExisted = m_oDir.Exists(pszOther);
    const uint64_t nOtherSize = bOtherExisted ? m_oDir.Size(pszOther) : 0;

    auto pService = Start();
    WriteLog(pService.get(), "new");
    // The destructor lets the writer finish the queue, so the file is complete before it is read.
    pService.reset();

    if (oCase.bEmptiedFirst) {
      EXPECT_EQ(kNewLine, m_oDir.Read(oCase.pszChosen));
    } else {
      EXPECT_EQ(kNewLine, m_oDir.Tail(oCase.pszChosen, kNewLine.size()));
      EXPECT_GT(m_oDir.Size(oCase.pszChosen), kNewLine.size());
    }
    ASSERT_EQ(bOtherExisted, m_oDir.Exists(pszOther));
    if (bOtherExisted) {
      EXPECT_EQ(nOtherSize, m_oDir.Size(pszOther));
    }
  }
}

class LogFileSwitchTest : public LogServiceTest {
 protected:
  // With 001 missing, the service starts there. Waiting for the first line guarantees that 001
  // exists, which resize_file in FillFile1 needs, and the old text in 002 later shows whether that
  // file was emptied on the switch.
  void SetUp() override {
    LogServiceTest::SetUp();
    m_oDir.Write(kFile2, kOld);
    m_pService = Start();
    ASSERT_EQ(1, WriteLog(m_pService.get(), "first"));
    ASSERT_TRUE(test::WaitLogWritten(m_pService.get(), 5000));
  }
  void FillFile1() { fs::resize_file(m_oDir.Path(kFile1), kFull); }
  // Looks at the last 100 bytes only, so a file grown to kFull need not be read whole.
  bool InFile1(const std::string& strMessage) const {
    return m_oDir.Tail(kFile1, 100).find(strMessage + "\r\n") != std::string::npos;
  }

  // Destroyed before m_oDir, which belongs to the base class, so the service is gone when the
  // folder is removed.
  std::unique_ptr<CLogService> m_pService;
};

TEST_F(LogFileSwitchTest, FullFileIsLeftAtTheFirstCheckAfter121Seconds) {
  LogAfter(m_pService.get(), 121000, "checked, not full");
  EXPECT_TRUE(InFile1("checked, not full"));
  FillFile1();
  // The period starts again at each check.
  LogAfter(m_pService.get(), 120000, "120 s later");
  EXPECT_TRUE(InFile1("120 s later"));
  EXPECT_EQ(kOld, m_oDir.Read(kFile2));
  const uint64_t nFullSize = m_oDir.Size(kFile1);

  // 120 s + 1 s since the last check make the 121 s. The stamp is the start plus all steps:
  // 05:06:07 + 121 + 120 + 1 = 242 s, giving 05:10:09.
  LogAfter(m_pService.get(), 1000, "121 s later");
  EXPECT_EQ("2010-03-04 05:10:09  121 s later\r\n", m_oDir.Read(kFile2));
  EXPECT_FALSE(InFile1("121 s later"));
  EXPECT_EQ(nFullSize, m_oDir.Size(kFile1));
}

TEST_F(LogFileSwitchTest, SwitchesBackWhenTheOtherFileFillsToo) {
  FillFile1();
  LogAfter(m_pService.get(), 121000, "into 002");
  fs::resize_file(m_oDir.Path(kFile2), kFull);
  // 001 was still kFull bytes long, so finding just this line in it shows that it was emptied on
  // the way back.
  LogAfter(m_pService.get(), 121000, "back to 001");
  EXPECT_EQ("2010-03-04 05:10:09  back to 001\r\n", m_oDir.Read(kFile1));
}

TEST_F(LogFileSwitchTest, ClockSetBackDoesNotHoldOffTheCheck) {
  FillFile1();
  qplat::LocalTime tEarlier;
  tEarlier.wYear = 2010;
  tEarlier.byMonth = 3;
  tEarlier.byDay = 3;
  tEarlier.byHour = 5;
  // The writer is parked while the clock is replaced, so it can't read the time halfway through
  // the change.
  ASSERT_TRUE(test::HoldLogWriter(m_pService.get(), true));
  qplat::test::UseFakeClock(1000, tEarlier);
  test::HoldLogWriter(m_pService.get(), false);
  // No time passes here, so the line still goes to the full 001. The next step then needs just 121
  // s on the new clock, 05:00:00 + 121 s = 05:02:01, and not a day more.
  LogAfter(m_pService.get(), 0, "clock went back a day");
  EXPECT_TRUE(InFile1("clock went back a day"));
  LogAfter(m_pService.get(), 121000, "after the clock went back");
  EXPECT_EQ("2010-03-03 05:02:01  after the clock went back\r\n", m_oDir.Read(kFile2));
}

}  // namespace
}  // namespace testing
}  // namespace quarnel
