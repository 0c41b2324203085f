#pragma once
#include <iosfwd>
#include <string>

namespace lumivane::app {

// `lumivane --invoke NAME JSON` (JSON "-" reads the arguments from standard input):
// runs one command without any window. The JSON result goes to `out` (exit 0), an
// error sentence to `err` (exit 1); every event the command emits is one JSON line
// on `err`.
int run_invoke(const std::string& name, const std::string& arguments, std::istream& in,
               std::ostream& out, std::ostream& err);

} // namespace lumivane::app
