// The insertion rule of a query's block list, spelled out step by step on a
// std::list: the yardstick for the library's builders.
#pragma once

#include <vector>

#include "store/CBlockSys.h"

namespace quarnel {
namespace testing {

// The list that inserting vInput in order gives. The allocation of input
// number iAllocFails (if any) fails, so that block is never inserted.
std::vector<BLOCK_NODE> LiteralList(const std::vector<BLOCK_NODE>& vInput, int iAllocFails = -1);

}  // namespace testing
}  // namespace quarnel
