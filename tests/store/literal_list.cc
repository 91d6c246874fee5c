/*
 * Builds the list by linear search over copied nodes, so of two overlapping blocks the one earlier
 * in the input stays.
 */
#include "literal_list.h"

#include <iterator>
#include <list>

#include "common/packed_time.h"

namespace quarnel {
namespace testing {

std::vector<BLOCK_NODE> LiteralList(const std::vector<BLOCK_NODE>& vInput, int iAllocFails) {
  std::list<BLOCK_NODE> list;
  for (size_t i = 0; i < vInput.size(); ++i) {
    if (static_cast<int>(i) == iAllocFails) continue;
    const BLOCK_NODE& node = vInput[i];
    // Touching is not overlapping: after 10..20, a block 20..30 is appended.
    if (list.empty() || ComparePackedTime(node.tStart, list.back().tEnd) >= 0) {
      list.push_back(node);
      continue;
    }
    if (ComparePackedTime(node.tEnd, list.front().tStart) <= 0) {
      list.push_front(node);
      continue;
    }
    // Tries the gap before each element from the second on; a block that fits none is dropped.
    for (auto itCur = std::next(list.begin()); itCur != list.end(); ++itCur) {
      const BLOCK_NODE& prev = *std::prev(itCur);
      if (ComparePackedTime(prev.tEnd, node.tStart) <= 0 &&
          ComparePackedTime(itCur->tStart, node.tEnd) >= 0) {
        list.insert(itCur, node);
        break;
      }
    }
  }
  // Order lies in the vector alone; each pNext is still the input's.
  return std::vector<BLOCK_NODE>(list.begin(), list.end());
}

}  // namespace testing
}  // namespace quarnel
