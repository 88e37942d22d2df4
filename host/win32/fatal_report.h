// The last-chance report: the text that names an error which escaped the
// bootstrap, composed apart from the box that shows it so it can be checked.
#pragma once

#include <cstdint>
#include <string>

namespace host::win32 {

// "Exception <class> in Modul <module> bei <offset>.\n<message>", the offset
// as 8 upper-case hex digits, and a full stop after the message unless it is
// empty or already ends in one.
std::string FatalReportText(const std::string& class_name, const std::string& module_name,
                            std::uint32_t offset, const std::string& message);

// The file name of the own executable, without its directory.
std::string OwnExecutableName();

// `address` less the own module's base, as the report shows it.
std::uint32_t OffsetInOwnModule(const void* address);

}  // namespace host::win32
