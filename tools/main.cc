// quarnel: formats, checks, records and plays back Quarnel volumes.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/tool_common.h"

using namespace quarnel::tool;

namespace {

// Adds the drive argument of a one-drive command and checks it.
CLI::Option* AddDrive(CLI::App* pCommand, std::string* pDrive) {
  // The parser only sees to it that the argument is present. Whether it names a drive is settled
  // in main, where ParseDrive turns it into a disk number after parsing.
  return pCommand->add_option("drive", *pDrive, "drive letter, for example E")->required();
}

// Cuts "ID=VALUE" at the first equals sign, so "3=a=b" gives ID 3 and the value "a=b". Returns
// false when there is no sign, no ID before it or nothing after it.
bool SplitPair(const std::string& strArg, uint32_t* pID, std::string* pValue) {
  const size_t iEquals = strArg.find('=');
  if (iEquals == std::string::npos || iEquals == 0) return false;
  // stoul throws when the text has no number or one too large for its type; both count as "not a
  // pair" here.
  try {
    size_t nUsed = 0;
    const unsigned long nID = std::stoul(strArg.substr(0, iEquals), &nUsed);
    // The number must reach right up to the equals sign, which refuses "3x=file", and it must fit
    // the 32 bits of a channel ID.
    if (nUsed != iEquals || nID > 0xFFFFFFFFul) return false;
    *pID = static_cast<uint32_t>(nID);
  } catch (const std::exception&) {
    return false;
  }
  *pValue = strArg.substr(iEquals + 1);
  // By now both outputs have been written even if the value is empty, so a caller must go by the
  // result and not by what they hold.
  return !pValue->empty();
}

// "--head FILE" for every channel or "--head ID=FILE" for one.
bool ApplyPerChannel(const std::vector<std::string>& vArgs, std::vector<RecordChannel>* pChannels,
                     bool bType, std::string* pError) {
  // Arguments take effect in the order given and later ones overwrite earlier ones: type arguments
  // "1" and then "3=5" leave channel 3 with type 5 and the others with 1, while the reverse order
  // leaves every channel with 1.
  for (const std::string& strArg : vArgs) {
    uint32_t dwID = 0;
    std::string strValue;
    const bool bOne = SplitPair(strArg, &dwID, &strValue);
    // Text that is not a pair is taken whole, so a head file called "cam=a.bin" is a file name for
    // every channel, as "cam" is no number.
    if (!bOne) strValue = strArg;
    bool bMatched = false;
    for (RecordChannel& channel : *pChannels) {
      if (bOne && channel.dwID != dwID) continue;
      bMatched = true;
      if (!bType) {
        channel.strHeadFile = strValue;
        continue;
      }
      try {
        const unsigned long nType = std::stoul(strValue);
        // Thrown into the handler below, so that a number above 255 and a text without a number
        // end in the same message.
        if (nType > 255) throw std::out_of_range("type");
        channel.dwType = static_cast<uint32_t>(nType);
      } catch (const std::exception&) {
        *pError = "bad data type '" + strValue + "' (0 to 255)";
        return false;
      }
    }
    // An ID that none of the --channel arguments gave is an error, so a mistyped ID does not pass
    // without effect.
    if (!bMatched) {
      *pError = "'" + strArg + "' names no recorded channel";
      return false;
    }
  }
  return true;
}

struct Range {
  std::string strFrom;
  std::string strTo;
  PACKED_TIME tFrom = EarliestTime();
  PACKED_TIME tTo = LatestTime();
};

// An end of the range that was not given keeps its default, the earliest or the latest time, so
// with neither option the range covers everything. On failure pError names the text that could not
// be read.
bool ParseRange(Range* pRange, std::string* pError) {
  if (!pRange->strFrom.empty() && !ParseTime(pRange->strFrom, &pRange->tFrom)) {
    *pError = "bad time '" + pRange->strFrom + "' (use \"YYYY-MM-DD HH:MM:SS\")";
    return false;
  }
  if (!pRange->strTo.empty() && !ParseTime(pRange->strTo, &pRange->tTo)) {
    *pError = "bad time '" + pRange->strTo + "' (use \"YYYY-MM-DD HH:MM:SS\")";
    return false;
  }
  return true;
}

}  // namespace

// Declares every command with the variables its options fill, parses once, checks the values that
// several commands share, and then runs the one command that was given. Errors found after parsing
// end in kExitUsage before any command has started.
int main(int argc, char** argv) {
  CLI::App app{"quarnel: stores camera recordings on Quarnel volumes and plays them back by time"};
  // Exactly one command is accepted per run. The commands below depend on this when they bind
  // their options to the same variables, such as strDrive, strDisks, dwChannel and range.
  app.require_subcommand(1);

  bool bJson = false;
  // The parser keeps a reference to bJson, so the flag is captured by reference and must outlive
  // the parse. A command that is not passed to this helper, such as format, does not take --json.
  const auto addJson = [&bJson](CLI::App* pCommand) {
    pCommand->add_flag("--json", bJson, "one JSON document on standard output");
  };
  CLI::App* pDrives =
      app.add_subcommand("drives", "list the drive table: letter, type, free space, formatted capacity");
  addJson(pDrives);

  std::string strDrive;
  CLI::App* pFormat = app.add_subcommand("format", "format a drive (Ctrl-C cancels)");
  AddDrive(pFormat, &strDrive);
  CLI::App* pSpace = app.add_subcommand("space", "recording capacity of a formatted drive");
  AddDrive(pSpace, &strDrive);
  addJson(pSpace);
  CLI::App* pCheck = app.add_subcommand("check", "check a volume's state and its index");
  AddDrive(pCheck, &strDrive);
  addJson(pCheck);
  CLI::App* pRecover = app.add_subcommand("recover", "mark a volume's index header closed");
  AddDrive(pRecover, &strDrive);
  CLI::App* pInfo = app.add_subcommand("info", "what a volume's index holds (read-only)");
  AddDrive(pInfo, &strDrive);
  addJson(pInfo);
  uint32_t dwInfoChannel = 0;
  // The option itself is kept because dwInfoChannel is 0 both when it is left out and when channel
  // 0 is asked for; its count tells the two apart.
  CLI::Option* pInfoChannel =
      pInfo->add_option("--channel", dwInfoChannel, "list this channel's blocks in time order");

  CLI::App* pVerify = app.add_subcommand(
      "verify", "read every written slot and check it against the index and its check value");
  AddDrive(pVerify, &strDrive);
  addJson(pVerify);

  std::string strDisks;
  RecordOptions record;
  std::vector<std::string> vChannelArgs, vHeadArgs, vTypeArgs;
  // These two are taken as text and converted after the parse by ParseSize and ParseRate. An empty
  // text then means that the option was not given and the default in RecordOptions stands.
  std::string strChunk, strFileRate;
  CLI::App* pRecord = app.add_subcommand("record", "record channels until their sources end, --for runs out or Ctrl-C");
  pRecord->add_option("--disks", strDisks, "the disk array, for example E,F")->required();
  pRecord->add_option("--channel", vChannelArgs,
                      "ID=SOURCE: a file, - for standard input, or synthetic:RATE")->required();
  pRecord->add_option("--head", vHeadArgs, "FILE (every channel) or ID=FILE: head data");
  pRecord->add_option("--type", vTypeArgs, "N (every channel) or ID=N: data type 0-255");
  pRecord->add_option("--chunk", strChunk, "bytes per input (default: 64K for files, frames for synthetic)");
  pRecord->add_flag("--realtime", record.bRealtime, "pace every source at its bit rate");
  pRecord->add_option("--file-rate", strFileRate, "bit rate of files and stdin with --realtime (default 4M)");
  pRecord->add_option("--for", record.dSeconds, "seconds to record");
  addJson(pRecord);

  PlayOptions play;
  Range range;
  std::string strSeek;
  uint32_t dwChannel = 0;
  CLI::App* pPlay = app.add_subcommand("play", "play a channel back into a file");
  pPlay->add_option("--disks", strDisks, "the disk array, for example E,F")->required();
  pPlay->add_option("--channel", dwChannel, "channel ID")->required();
  pPlay->add_option("--from", range.strFrom, "\"YYYY-MM-DD HH:MM:SS\" (default: the beginning)");
  pPlay->add_option("--to", range.strTo, "\"YYYY-MM-DD HH:MM:SS\" (default: the end)");
  pPlay->add_option("--seek", strSeek, "start playing at this time");
  pPlay->add_option("-o,--output", play.strOutput, "file for the payloads (- for standard output)");
  pPlay->add_option("--compare", play.strCompare, "a file or synthetic:RATE the played data must equal");
  pPlay->add_flag("--raw", play.bRaw, "keep the head data of every block");
  addJson(pPlay);

  ExportOptions exportOptions;
  CLI::App* pExport = app.add_subcommand("export", "a channel's range as an MP4, MKV or TS clip, not re-encoded");
  pExport->add_option("--disks", strDisks, "the disk array, for example E,F")->required();
  pExport->add_option("--channel", dwChannel, "channel ID")->required();
  pExport->add_option("--from", range.strFrom, "\"YYYY-MM-DD HH:MM:SS\" (default: the beginning)");
  pExport->add_option("--to", range.strTo, "\"YYYY-MM-DD HH:MM:SS\" (default: the end)");
  pExport->add_option("-o,--output", exportOptions.strOutput, "clip.mp4, clip.mkv or clip.ts")->required();
  pExport->add_option("--codec", exportOptions.strCodec, "h264 or h265 (default: found from the stream)");
  addJson(pExport);

  TimelineOptions timeline;
  CLI::App* pTimeline = app.add_subcommand("timeline", "a picture of every channel's recordings, as SVG");
  pTimeline->add_option("--disks", strDisks, "the disk array, for example E,F")->required();
  pTimeline->add_option("--from", range.strFrom, "\"YYYY-MM-DD HH:MM:SS\" (default: the oldest recording)");
  pTimeline->add_option("--to", range.strTo, "\"YYYY-MM-DD HH:MM:SS\" (default: the newest)");
  pTimeline->add_option("-o,--output", timeline.strOutput, "timeline.svg")->required();
  pTimeline->add_option("--width", timeline.nWidth, "pixels (default 1600)");

  CLI::App* pTable = app.add_subcommand("timetable", "the recorded segments of a channel");
  pTable->add_option("--disks", strDisks, "the disk array, for example E,F")->required();
  pTable->add_option("--channel", dwChannel, "channel ID")->required();
  pTable->add_option("--from", range.strFrom, "\"YYYY-MM-DD HH:MM:SS\"");
  pTable->add_option("--to", range.strTo, "\"YYYY-MM-DD HH:MM:SS\"");
  addJson(pTable);

  CLI::App* pStatus = app.add_subcommand("status", "the disk array's write test and current disk");
  pStatus->add_option("--disks", strDisks, "the disk array, for example E,F")->required();
  addJson(pStatus);

  // On a bad command line, and also for --help, this macro returns from main with the parser's
  // exit code. The bound variables hold the user's values only below this line.
  CLI11_PARSE(app, argc, argv);

  std::string strError;
  uint32_t nDisk = 0;
  // Commands without a drive argument leave strDrive empty and skip the check; the disk list below
  // works the same way.
  if (!strDrive.empty() && !ParseDrive(strDrive, &nDisk)) {
    return Fail(kExitUsage, "not a drive letter C to Z: '" + strDrive + "'");
  }
  std::vector<uint32_t> vDisks;
  if (!strDisks.empty() && !ParseDriveList(strDisks, &vDisks, &strError)) {
    return Fail(kExitUsage, strError);
  }

  // These commands take no time range, so they are run before the range is looked at.
  if (pDrives->parsed()) return RunDrives(bJson);
  if (pFormat->parsed()) return RunFormat(nDisk);
  if (pSpace->parsed()) return RunSpace(nDisk, bJson);
  if (pCheck->parsed()) return RunCheck(nDisk, bJson);
  if (pRecover->parsed()) return RunRecover(nDisk);
  if (pInfo->parsed()) return RunInfo(nDisk, pInfoChannel->count() > 0, dwInfoChannel, bJson);
  if (pVerify->parsed()) return RunVerify(nDisk, bJson);
  if (pStatus->parsed()) return RunStatus(vDisks, bJson);

  if (pRecord->parsed()) {
    record.vDisks = vDisks;
    record.bJson = bJson;
    for (const std::string& strArg : vChannelArgs) {
      RecordChannel channel;
      // A channel needs both an ID and a source, so unlike --head and --type there is no form
      // without an ID.
      if (!SplitPair(strArg, &channel.dwID, &channel.strSource)) {
        return Fail(kExitUsage, "bad --channel '" + strArg + "' (use ID=SOURCE)");
      }
      record.vChannels.push_back(channel);
    }
    // This has to follow the loop above, because head files and types are written into the
    // channels already gathered.
    if (!ApplyPerChannel(vHeadArgs, &record.vChannels, false, &strError) ||
        !ApplyPerChannel(vTypeArgs, &record.vChannels, true, &strError)) {
      return Fail(kExitUsage, strError);
    }
    uint64_t nValue = 0;
    if (!strChunk.empty()) {
      // The upper bound, 2097096 bytes, also ensures that the cast to 32 bits below loses nothing.
      if (!ParseSize(strChunk, &nValue) || nValue == 0 || nValue > 0x1FFFC8) {
        return Fail(kExitUsage, "bad --chunk '" + strChunk + "' (1 byte to 2047K)");
      }
      record.nChunk = static_cast<uint32_t>(nValue);
    }
    if (!strFileRate.empty()) {
      if (!ParseRate(strFileRate, &nValue)) return Fail(kExitUsage, "bad --file-rate '" + strFileRate + "'");
      record.nFileRate = nValue;
    }
    return RunRecord(record);
  }

  // The commands still to come, timetable, timeline, export and play, all take --from and --to, so
  // the range is read once for them.
  if (!ParseRange(&range, &strError)) return Fail(kExitUsage, strError);
  if (pTable->parsed()) return RunTimeTable(vDisks, dwChannel, range.tFrom, range.tTo, bJson);
  if (pTimeline->parsed()) {
    timeline.vDisks = vDisks;
    timeline.tFrom = range.tFrom;
    timeline.tTo = range.tTo;
    // The parsed times alone cannot show whether the user gave them, as an omitted end holds a
    // valid default, so this is passed on separately.
    timeline.bFromGiven = !range.strFrom.empty();
    timeline.bToGiven = !range.strTo.empty();
    return RunTimeline(timeline);
  }
  if (pExport->parsed()) {
    exportOptions.vDisks = vDisks;
    exportOptions.dwID = dwChannel;
    exportOptions.tFrom = range.tFrom;
    exportOptions.tTo = range.tTo;
    exportOptions.bFromGiven = !range.strFrom.empty();
    exportOptions.bToGiven = !range.strTo.empty();
    exportOptions.bJson = bJson;
    return RunExport(exportOptions);
  }

  // No test is needed here, as play is the only command left. A new command must be handled above
  // this point, or it would run as play.
  play.vDisks = vDisks;
  play.bJson = bJson;
  play.dwID = dwChannel;
  play.tFrom = range.tFrom;
  play.tTo = range.tTo;
  if (!strSeek.empty()) {
    if (!ParseTime(strSeek, &play.tSeek)) {
      return Fail(kExitUsage, "bad time '" + strSeek + "' (use \"YYYY-MM-DD HH:MM:SS\")");
    }
    // Set only once the time has been read, so tSeek holds the user's time whenever bSeek is true.
    play.bSeek = true;
  }
  // Either target will do, and both may be given together; with neither, the played data would go
  // nowhere.
  if (play.strOutput.empty() && play.strCompare.empty()) {
    return Fail(kExitUsage, "play needs -o FILE or --compare SOURCE");
  }
  return RunPlay(play);
}
