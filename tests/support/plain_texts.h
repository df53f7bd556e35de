#pragma once

#include <string>
#include <string_view>

namespace romsift::testing {

/// The banner as plain mode prints it.
inline const std::string kPlainBanner =
    "ROMSIFT. Reanimate Your CD-RW\r\n"
    "              Version 2.0 released. Enjoy wider support!\r\n"
    "Made by the ROMSIFT developers; the README tells how to report a problem.\r\n"
    "Built from the ROMSIFT sources; every package holds its README and licence.\r\n"
    "Freeware under the MIT licence: use it, copy it, share it, at your own risk.\r\n"
    "\r\n";

/// The error report for the error number written as number, as plain mode prints it.
inline std::string plain_report(std::string_view number) {
  return "Error " + std::string(number) +
         " has occured. \r\n"
         "\r\n"
         "Parameters: ROMSIFT <exefile> <epromfile>\r\n"
         "The operation is done immediately and any existing file is overwritten.\r\n"
         "No file is overwritten, if the source file didn't contain a valid firmware.\r\n"
         "Use the /thanx parameter to display credits!\r\n";
}

}  // namespace romsift::testing
