// Text a user gave (a file name, an argument, a line of a script) as a
// message may echo it: a control byte would reach the terminal and act there.
#pragma once

#include <string>
#include <string_view>

namespace kbx {

// `text` with every control byte (below 0x20, 0x7F, and the C1 controls
// U+0080 to U+009F) and every byte that is not part of well-formed UTF-8
// written as \xHH, the way the capture reader shows a line it refuses.
// Printable UTF-8, accented file names included, stays as it is.
std::string printable(std::string_view text);

}  // namespace kbx
