// The access token that guards the web view when it listens beyond the
// loopback address.
#pragma once

#include <string>

namespace quarnel {
namespace tool {

// 32 hex digits from the system's random source.
std::string NewAccessToken();

// Compares in time that depends on the given text's length only, so that
// the time of a refusal tells nothing about the token.
bool TokenMatches(const std::string& strToken, const std::string& strGiven);

}  // namespace tool
}  // namespace quarnel
