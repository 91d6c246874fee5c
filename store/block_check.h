// The check value of a block: a 24-bit hash of the payload and of the head's
// own fields, kept in the head's three reserved bytes. It tells a slot whose
// write reached the disk only in part (a power cut between the head's sector
// and the payload's) from a whole one. Builds that know no check value never
// look at these bytes, so the layout stays readable both ways.
#pragma once

#include <cstdint>

#include "store/volume_layout.h"

namespace quarnel {

// Sets the check bytes of *pHead from its other fields and its payload.
// Never all zero: zero marks a head written before blocks carried checks.
// REQUIRES: pHead->dwDataLength <= kMaxBlockPayload; pPayload holds that many
// bytes.
void StampBlockCheck(BLOCK_HEAD* pHead, const uint8_t* pPayload);

enum class BlockCheck {
  kUnchecked,  // the head carries no check value
  kGood,
  kBad,        // check value or payload length do not fit the head
};

// Compares the head's check bytes with its fields and payload. A head whose
// payload length exceeds a slot is kBad without reading pPayload.
// REQUIRES: pPayload holds head.dwDataLength bytes when that is within a slot.
BlockCheck VerifyBlockCheck(const BLOCK_HEAD& head, const uint8_t* pPayload);

// A slot read whose check value is still to be compared: by a reader that
// compares it on another thread than the one that read the slot. Where the
// slot lies is for the log.
struct PENDING_CHECK {
  BLOCK_HEAD head;
  uint32_t dwBlockID;
  uint32_t dwTrack;
  uint32_t dwSlot;
};

// Whether the payload read fits the head's check value (or the head carries
// none); a mismatch is logged.
// REQUIRES: pPayload holds check.head.dwDataLength bytes.
bool PassesBlockCheck(const PENDING_CHECK& check, const uint8_t* pPayload);

}  // namespace quarnel
