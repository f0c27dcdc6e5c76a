// What both programs keep for the user between runs, and what they say of a
// board that failed the reset test.
#pragma once

#include <string>

namespace kbx {

// $XDG_STATE_HOME/tramik, ~/.local/state/tramik by default (an unset, empty
// or relative XDG_STATE_HOME counts as unset): the side file DASMFILE.FIL
// and kbx's history go there rather than into the folder a program runs
// from. Made when missing, the folders made private to the user. Empty, with
// the reason in `error`, when it cannot be made.
std::string state_folder(std::string &error);

// The reset test's banner is written for another system's user (a menu that
// nothing reads, DOS start-up files). For a Linux user: the port and the
// check that failed on one line, what to look at on a second. Empty when
// `text` is no such banner.
std::string reset_failure_summary(const std::string &text);

// The text with its carriage returns taken out, for a terminal or a box.
std::string without_cr(const std::string &text);

}  // namespace kbx
