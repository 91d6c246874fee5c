// The --json documents. The web view's endpoints send the same documents,
// so every field name here is part of the tool's interface (see README).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "COrvQuarnel.h"
#include "tools/reports.h"

namespace quarnel {
namespace tool {

// ISO 8601 local time "YYYY-MM-DDTHH:MM:SS"; null (or empty) for the
// all-zero time.
nlohmann::json IsoTime(const PACKED_TIME& t);
std::string IsoTimeText(const PACKED_TIME& t);
std::string DriveName(char cLetter);  // "E"

nlohmann::json DrivesJson(const std::vector<DriveReport>& vDrives);
nlohmann::json DiskStatesJson(const std::vector<DiskStateReport>& vStates);
nlohmann::json TimeTableJson(uint32_t dwID, PACKED_TIME tFrom, PACKED_TIME tTo,
                             const std::vector<Segment>& vSegments);

// One document on standard output.
void PrintJson(const nlohmann::json& document);

}  // namespace tool
}  // namespace quarnel
