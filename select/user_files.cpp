/*
 * Works out where the programs keep their per-user files and rewords the reset test's text for a
 * Linux user. state_folder picks a base path from the environment and hands it to make_folders,
 * which creates what is missing. reset_failure_summary cuts the banner into lines with line_of and
 * trimmed; both return views into the caller's string, which must outlive them. Nothing is kept
 * between calls.
 */
#include "kbx/user_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kbx {

namespace {

// mkdir -p with the given mode for each folder it makes.
bool make_folders(const std::string &path, std::string &error)
{
    // Starts at 1 so that the leading slash yields no empty part, and runs to size() so that the
    // last part is made too: "/a/b" makes "/a" at 2 and "/a/b" at 4.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
        error = "cannot make " + part + ": " + std::strerror(errno);
        return false;
    }
    // mkdir also reports EEXIST for a plain file, so the finished path still has to be checked for
    // being a folder.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = "cannot make " + path + ": " + std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

// Line n counted from 0, without its newline but with any carriage return; empty when the text has
// fewer lines.
std::string_view line_of(std::string_view text, int n)
{
    for (; n > 0; --n) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
    return text.substr(0, text.find('\n'));
}

// Turns ">>>> HPACK toggled\r" into "HPACK toggled".
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '>')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string state_folder(std::string &error)
{
    std::string base;
    if (const char *state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else if (const char *home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::string(home) + "/.local/state";
    } else {
        error = "neither XDG_STATE_HOME nor HOME names a folder";
        return {};
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string folder = base + "/tramik";
    if (!make_folders(folder, error)) return {};
    return folder;
}

std::string reset_failure_summary(const std::string &text)
{
    constexpr std::string_view kFirst = "   TESTING QV7x KBX RESET AT PORT ";
    if (text.compare(0, kFirst.size(), kFirst) != 0) return {};
    // "0x378 (LPT1)", then the failed check
    const std::string_view port = trimmed(line_of(text, 0).substr(kFirst.size()));
    const std::string_view check = trimmed(line_of(text, 1));
    return "the board on the printer port at " + std::string(port) + " failed the reset test: " + std::string(check) +
           "\ncheck the cable and the board's power, that the board hangs on the port --board names "
           "(/dev/parportN), and that you are in the group lp";
}

std::string without_cr(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != '\r') out.push_back(c);
    return out;
}

}  // namespace kbx
