// One write channel: gathers a host's input for one channel ID into a block
// laid out exactly as it will lie in a track slot (56-byte header, the
// channel's head data, then the inputs), and hands finished blocks out.
//
// The node takes no lock: it runs on the host thread that feeds the channel,
// and the engine calls fnTakeBlock under its own mutex.
#pragma once

#include <cstdint>

namespace quarnel {

class CWriteNode {
 public:
  enum class BlockTime { kStart, kEnd };

  // Copies the head data when both pHead and uHeadSize are given, and makes
  // a block buffer of uCapacity + 56 bytes when uCapacity is not 0.
  CWriteNode(uint32_t dwChannel, uint32_t uCapacity, const uint8_t* pHead,
             uint32_t uHeadSize);
  // Frees the buffers; an unfinished block is not handed over here.
  virtual ~CWriteNode();
  CWriteNode(const CWriteNode&) = delete;
  CWriteNode& operator=(const CWriteNode&) = delete;

  // False when a buffer the channel needs could not be allocated; such a
  // node must not be used.
  bool IsUsable() const;
  bool IsEmpty() const { return m_pWrite == m_pBlock; }

  // Appends one input. 0 when it does not belong to the block under
  // construction (another type, or no room), and also when the block is
  // empty and the input cannot be taken at all (too long, no buffer).
  int fnInputData(const uint8_t* pBuf, uint32_t uBufLength, uint32_t dwType);
  // Takes the block out: copies header and payload to pDest when given,
  // else discards it. bFirst marks the next block as the first of a
  // sequence, also when this one is empty. 1 when there was a block.
  int fnTakeBlock(uint8_t* pDest, int bFirst);
  // Takes the block out without copying it: gives the block's buffer and
  // goes on with pFresh, a buffer of the same size from the same allocator.
  // bFirst as for fnTakeBlock.
  // REQUIRES: the block is not empty (an empty one is taken by fnTakeBlock).
  uint8_t* fnSwapBlock(uint8_t* pFresh, int bFirst);

  // Resets the header of a new block. 0 when there is no block buffer.
  int fnSetInfo();
  // Stamps the local time into the start or end field and the payload length.
  void fnSetBlockTime(BlockTime eWhich);

  // Written only by the node's own operations; read by the engine and tests.
  uint32_t dwID;
  uint32_t m_dwType = 0;
  uint32_t m_bFirst = 1;
  uint8_t* m_pHead = nullptr;
  uint32_t m_iHeadSize = 0;
  uint8_t* m_pBlock = nullptr;
  uint32_t m_uCapacity = 0;
  uint8_t* m_pWrite = nullptr;

 private:
  uint32_t UsedBytes() const;
  uint32_t PayloadLength() const;

  bool m_bHeadLost = false;  // head data was given but could not be copied
};

}  // namespace quarnel
