// Quoting a value for a command line so that CommandLineToArgvW gives it back unchanged.
#pragma once

#include <string>

namespace qvl::sys {

// The value in double quotes; a quote inside becomes \" and every run of backslashes that
// stands before a quote (the value's own or the closing one) is doubled.
std::wstring QuoteArgument(const std::wstring& value);

}  // namespace qvl::sys
