// The POSIX drive table: which directory each drive letter stands for.
//
// The library names its volumes by drive letter ("E:\DVRRec\trackindex").
// On POSIX a text file maps the letters to directories, one drive a line:
// the letter, the directory (absolute, without spaces) and optionally a
// capacity. `#` starts a comment; blank lines are ignored.
//
//     E  /mnt/hdd1
//     F  /mnt/hdd2
//     G  /srv/recordings/g  4G   # a slice of a larger filesystem
//
// A capacity is a number of bytes above 0 with an optional suffix K, M, G
// or T (powers of 1024). A drive with a capacity reports that many bytes less
// what its files allocate as free, and its volume files are made sparse.
// Letters are case-insensitive, A..Z.
//
// The table is the file named by the environment variable QUARNEL_DRIVES,
// else /etc/quarnel/drives. It is read at first use; a missing file names no
// drives. A malformed or unreadable table names no drives either, and
// DriveTableError() tells file, line and fault.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

namespace qplat {
namespace internal {

constexpr const char* kDefaultDriveTable = "/etc/quarnel/drives";

// Parses a table's text. On a fault returns false with the message in
// *pstrError ("drive table <strFile> line <n>: ..."); *pDrives is then empty.
bool ParseDriveTable(const std::string& strText, const std::string& strFile,
                     std::vector<DriveInfo>* pDrives, std::string* pstrError);

// A library path resolved to the host's file system.
struct ResolvedPath {
  std::string strHostPath;     // the directory of the drive + the rest
  uint64_t nCapacityBytes = 0;  // of the drive; 0 = none
  std::string strDriveDir;     // the directory of the drive
};

// Resolves "X:\a\b" to "<dir of X>/a/b" ("X:\" to the directory itself).
// False, with errno set and nothing touched, when the path has no drive
// letter or tries to leave the drive with ".." (EACCES), or when the letter
// has no root: not in the table, or its directory does not exist (ENOENT).
// The one host path accepted is one inside ExecutableDir() (the log files'
// folder), again without "..". A path that passes through a folder that is
// a symbolic link (below the drive's directory) is refused with EACCES; its
// last part is the caller's to check.
bool ResolvePath(const char* pszPath, ResolvedPath* pResolved);

}  // namespace internal
}  // namespace qplat
