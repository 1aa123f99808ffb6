#pragma once
// Where each file of the message base pair lies on disk, and the hidden
// names a replacement gives it for a while beside it:
//   .NAME.new  the new content, staged before it takes the live name;
//   .NAME.old  a second name of the old file: the way back.
// NAME is spelled as the live file is found on disk; when the live name is
// missing, the hidden names are searched without regard to case.

#include <string>
#include <string_view>

struct PairFile {
  std::string live;    // host path; a symbolic link resolved to the file it points to
  std::string dir;     // host directory of the live file
  std::string staged;  // dir/.NAME.new
  std::string backup;  // dir/.NAME.old
  int error = 0;       // DOS code when the name cannot reach the host
};

PairFile FindPairFile(std::string_view dos_name);
