// A host built by another compiler reaches the operations by their slot in
// the table of virtual functions; these tests call them that way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "COrvQuarnel.h"
#include "platform/abi.h"

namespace {

// Records which operation a slot reached.
class SlotProbe : public COrvQuarnel {
 public:
  // Name left by the last override that ran; empty means that none has run since the last clear.
  std::string strCalled;
  // An override takes the slot its base function has, so the order of these declarations does not
  // affect the test; the order in COrvQuarnel does.
  int LoadDiskArray(unsigned int*, int) override { return Hit("LoadDiskArray"); }
  int ServiceStart() override { return Hit("ServiceStart"); }
  int ServiceStop() override { return Hit("ServiceStop"); }
  void GetLostDataCount(unsigned int*) override { Hit("GetLostDataCount"); }
  int GetCurrentDisk(unsigned int*) override { return Hit("GetCurrentDisk"); }
  HWCHANNEL OpenWriteChannel(unsigned int, unsigned char*, unsigned int) override {
    Hit("OpenWriteChannel");
    return nullptr;
  }
  int CloseWriteChannel(HWCHANNEL) override { return Hit("CloseWriteChannel"); }
  int InputWirteChannel(HWCHANNEL, unsigned char*, unsigned int, unsigned int) override {
    return Hit("InputWirteChannel");
  }
  int FlushWirteChannel(HWCHANNEL) override { return Hit("FlushWirteChannel"); }
  HRCHANNEL OpenReadChannel(unsigned int, PACKED_TIME, PACKED_TIME) override {
    Hit("OpenReadChannel");
    return nullptr;
  }
  int CloseReadChannel(HRCHANNEL) override { return Hit("CloseReadChannel"); }
  int TimeTable(HRCHANNEL, TIME_TABLE_ENTRY**) override { return Hit("TimeTable"); }
  int TimeSeek(HRCHANNEL, PACKED_TIME) override { return Hit("TimeSeek"); }
  int GetDataBlock(HRCHANNEL, unsigned char*, DATA_BLOCK_INFO*) override {
    return Hit("GetDataBlock");
  }
  int GetDiskArrayState(unsigned int*, unsigned int*, unsigned int*) override {
    return Hit("GetDiskArrayState");
  }

 private:
  // Shared by the overrides: the name is what the test compares, while the returned number is
  // ignored by the slot calls.
  int Hit(const char* pszName) {
    strCalled = pszName;
    return 7;
  }
};

// Relies on the object's first word pointing to its table of virtual functions, with entries
// counted from zero: slot 5 is the sixth entry.
void* SlotOf(COrvQuarnel* pObject, int iSlot) {
  void** pTable = *reinterpret_cast<void***>(pObject);
  return pTable[iSlot];
}

// Copies the entry's bits into a plain function pointer, since an object pointer does not convert
// to one implicitly. Fn must be as large as a void*, which a pointer to member need not be, and
// its first parameter takes the object that a member call would pass unseen.
template <typename Fn>
Fn SlotAs(COrvQuarnel* pObject, int iSlot) {
  Fn fn;
  void* p = SlotOf(pObject, iSlot);
  std::memcpy(&fn, &p, sizeof fn);
  return fn;
}

// Function types of the slots as a foreign caller declares them.
using FnNoArgs = int(QPLAT_MEMBER_CALL*)(COrvQuarnel*);
using FnPtr = int(QPLAT_MEMBER_CALL*)(COrvQuarnel*, void*);
using FnPtrInt = int(QPLAT_MEMBER_CALL*)(COrvQuarnel*, void*, int);
using FnThreePtr = int(QPLAT_MEMBER_CALL*)(COrvQuarnel*, void*, void*, void*);
using FnOpenWrite = void*(QPLAT_MEMBER_CALL*)(COrvQuarnel*, unsigned int, void*, unsigned int);
using FnInput = int(QPLAT_MEMBER_CALL*)(COrvQuarnel*, void*, void*, unsigned int, unsigned int);
using FnOpenRead = void*(QPLAT_MEMBER_CALL*)(COrvQuarnel*, unsigned int, PACKED_TIME, PACKED_TIME);
using FnSeek = int(QPLAT_MEMBER_CALL*)(COrvQuarnel*, void*, PACKED_TIME);

// Calls each listed slot by number on a probe and compares the name recorded with the name
// expected there. If operations 3 and 4 changed places in the base class, slot 3 would record
// GetCurrentDisk and slot 4 GetLostDataCount, and both cases would fail.
TEST(SlotOrder, EveryOperationSitsInItsSlot) {
  SlotProbe probe;
  COrvQuarnel* p = &probe;
  unsigned int n = 0;
  PACKED_TIME t = {};
  struct Case {
    // Used only in the failure message. The slot really called is the number inside fnCall, so the
    // two must be changed together.
    int iSlot;
    const char* pszName;
    std::function<void()> fnCall;
  };
  // The lambdas hold references to p, n and t, which is sound because they run before this
  // function returns.
  const Case cases[] = {
      {0, "LoadDiskArray", [&] { SlotAs<FnPtrInt>(p, 0)(p, &n, 1); }},
      {1, "ServiceStart", [&] { SlotAs<FnNoArgs>(p, 1)(p); }},
      {2, "ServiceStop", [&] { SlotAs<FnNoArgs>(p, 2)(p); }},
      {3, "GetLostDataCount", [&] { SlotAs<FnPtr>(p, 3)(p, &n); }},
      {4, "GetCurrentDisk", [&] { SlotAs<FnPtr>(p, 4)(p, &n); }},
      {5, "OpenWriteChannel", [&] { SlotAs<FnOpenWrite>(p, 5)(p, 1, nullptr, 0); }},
      {6, "CloseWriteChannel", [&] { SlotAs<FnPtr>(p, 6)(p, nullptr); }},
      {7, "InputWirteChannel", [&] { SlotAs<FnInput>(p, 7)(p, nullptr, nullptr, 0, 0); }},
      {8, "FlushWirteChannel", [&] { SlotAs<FnPtr>(p, 8)(p, nullptr); }},
      {9, "OpenReadChannel", [&] { SlotAs<FnOpenRead>(p, 9)(p, 1, t, t); }},
      {10, "CloseReadChannel", [&] { SlotAs<FnPtr>(p, 10)(p, nullptr); }},
      {11, "TimeTable", [&] { SlotAs<FnThreePtr>(p, 11)(p, nullptr, nullptr, nullptr); }},
      {12, "TimeSeek", [&] { SlotAs<FnSeek>(p, 12)(p, nullptr, t); }},
      {13, "GetDataBlock", [&] { SlotAs<FnThreePtr>(p, 13)(p, nullptr, nullptr, nullptr); }},
      {14, "GetDiskArrayState", [&] { SlotAs<FnThreePtr>(p, 14)(p, &n, &n, &n); }},
  };
  for (const Case& c : cases) {
    // Without this, a slot that reached no override would be reported under the previous case's
    // name instead of an empty one.
    probe.strCalled.clear();
    c.fnCall();
    // EXPECT lets the loop go on, so one run lists every slot that is out of place.
    EXPECT_EQ(probe.strCalled, c.pszName) << "slot " << c.iSlot;
  }
}

// Makes the same kind of raw calls on the real object, where results and output values must come
// through as well. The service is never started, so the answers are those of an idle one.
TEST(SlotOrder, ServiceObjectAnswersThroughItsSlots) {
  COrvQuarnel* pService = nullptr;
  ASSERT_EQ(fnNewClass(&pService), 1);
  ASSERT_NE(pService, nullptr);
  // LoadDiskArray with an empty list is refused; GetDiskArrayState then
  // reports no disk; ServiceStop while idle fails.
  unsigned int aDisks[1] = {2};
  // The array itself is valid; the count of 0 is what makes the list empty.
  EXPECT_EQ(SlotAs<FnPtrInt>(pService, 0)(pService, aDisks, 0), 0);
  // Goes in as 4, the length of both arrays, and must come back as 0, so an untouched count would
  // fail the check.
  unsigned int nCount = 4;
  unsigned int aState[4];
  unsigned int aDisk[4];
  EXPECT_EQ(SlotAs<FnThreePtr>(pService, 14)(pService, &nCount, aState, aDisk), 1);
  EXPECT_EQ(nCount, 0u);
  EXPECT_EQ(SlotAs<FnNoArgs>(pService, 2)(pService), 0);
  // Starts away from zero so that the 0 expected below can only have been written by the call.
  unsigned int nLost = 99;
  SlotAs<FnPtr>(pService, 3)(pService, &nLost);
  EXPECT_EQ(nLost, 0u);
  EXPECT_EQ(fnDelClass(&pService), 1);
}

}  // namespace
