// Reads a volume's whole index read-only, for the commands that report on
// what is stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarnel {
namespace tool {

// The whole trackindex of the disk; false with a reason when it is missing
// or its size does not match its header.
bool ReadIndex(uint32_t nDisk, std::vector<uint8_t>* pIndex, std::string* pError);
// The index header's 40 bytes as they are on the disk, to tell whether the
// index was written since.
bool ReadIndexHeadBytes(uint32_t nDisk, std::string* pHead, std::string* pError);

}  // namespace tool
}  // namespace quarnel
