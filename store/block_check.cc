/*
 * Folds a block's head and payload into a 24-bit value that is stamped into the head and later
 * recomputed for comparison. Stamping and verifying share one computation, so the other head
 * fields and the payload must be final before stamping.
 */
#include "store/block_check.h"

#include <cstring>

#include "common/geometry.h"
#include "log/CLogService.h"
#include "store/block_hash.h"

namespace quarnel {

namespace {

constexpr uint32_t kCheckMask = 0xFFFFFF;

uint32_t ComputeCheck(const BLOCK_HEAD& head, const uint8_t* pPayload) {
  BLOCK_HEAD fields = head;
  // Leaves the check bytes out of their own hash, so a stamped head yields the same value as
  // before stamping.
  memset(fields.byReserved, 0, sizeof(fields.byReserved));
  const uint64_t nSeed = BlockHash(&fields, sizeof(fields), 0);
  const uint64_t nHash = BlockHash(pPayload, head.dwDataLength, nSeed);
  // Folds bits 24-47 and 48-63 onto the low 24, so the whole hash counts.
  uint32_t nCheck = static_cast<uint32_t>((nHash ^ (nHash >> 24) ^ (nHash >> 48)) & kCheckMask);
  return nCheck == 0 ? 1 : nCheck;
}

uint32_t StoredCheck(const BLOCK_HEAD& head) {
  return static_cast<uint32_t>(head.byReserved[0]) |
         static_cast<uint32_t>(head.byReserved[1]) << 8 |
         static_cast<uint32_t>(head.byReserved[2]) << 16;
}

}  // namespace

void StampBlockCheck(BLOCK_HEAD* pHead, const uint8_t* pPayload) {
  const uint32_t nCheck = ComputeCheck(*pHead, pPayload);
  // Low byte first, as StoredCheck reads it: 0x0A0B0C becomes 0C, 0B, 0A.
  pHead->byReserved[0] = static_cast<uint8_t>(nCheck);
  pHead->byReserved[1] = static_cast<uint8_t>(nCheck >> 8);
  pHead->byReserved[2] = static_cast<uint8_t>(nCheck >> 16);
}

BlockCheck VerifyBlockCheck(const BLOCK_HEAD& head, const uint8_t* pPayload) {
  const uint32_t nStored = StoredCheck(head);
  if (nStored == 0) return BlockCheck::kUnchecked;
  // Must precede ComputeCheck, which reads dwDataLength bytes from pPayload.
  if (head.dwDataLength > kMaxBlockPayload) return BlockCheck::kBad;
  return ComputeCheck(head, pPayload) == nStored ? BlockCheck::kGood : BlockCheck::kBad;
}

bool PassesBlockCheck(const PENDING_CHECK& check, const uint8_t* pPayload) {
  if (VerifyBlockCheck(check.head, pPayload) != BlockCheck::kBad) return true;
  WriteLog(&g_oLogService,
           "ReadBlock----check value mismatch, blockID=%u (disk %c, track %u, slot %u)",
           check.dwBlockID, LetterOfBlockId(check.dwBlockID), check.dwTrack, check.dwSlot);
  return false;
}

}  // namespace quarnel
