// Names and paths. The image formats were laid down for a file system without
// letter case and, in practice, without directories; here both exist. Every
// rule that looks at "the name" looks at its file-name part, and a name that
// does not exist as written is matched case-insensitively within its folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "loader_internal.h"

namespace kbx::names {

namespace {

namespace fs = std::filesystem;

// Length of the directory part, trailing '/' included (0 when there is none).
std::size_t dir_length(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool equal_ignoring_case(const std::string &a, const std::string &b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

bool is_regular(const std::string &path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

}  // namespace

std::string base_name(const std::string &path) { return path.substr(dir_length(path)); }

std::string resolve(const std::string &path)
{
    if (path.empty() || is_regular(path)) return path;
    const std::size_t dir_len = dir_length(path);
    const std::string dir = path.substr(0, dir_len);
    const std::string base = path.substr(dir_len);
    if (base.empty()) return path;

    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec);
    if (ec) return path;
    // Sorted, so that two names differing only in case resolve the same way every time.
    std::vector<std::string> matches;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string entry = it->path().filename().string();
        if (equal_ignoring_case(entry, base) && is_regular(dir + entry)) matches.push_back(std::move(entry));
    }
    if (matches.empty()) return path;
    std::sort(matches.begin(), matches.end());
    return dir + matches.front();
}

bool exists(const std::string &path) { return is_regular(resolve(path)); }

std::string replace_extension(const std::string &path, const std::string &ext)
{
    const std::size_t dir_len = dir_length(path);
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || dot < dir_len) return path + "." + ext;
    return path.substr(0, dot + 1) + ext;
}

bool has_dot(const std::string &path) { return path.find('.', dir_length(path)) != std::string::npos; }

std::string upper_base(const std::string &path)
{
    std::string out = path;
    std::transform(out.begin() + static_cast<std::ptrdiff_t>(dir_length(out)), out.end(),
                   out.begin() + static_cast<std::ptrdiff_t>(dir_length(out)), upper);
    return out;
}

bool same_file_ignoring_case(const std::string &a, const std::string &b)
{
    const std::size_t da = dir_length(a);
    const std::size_t db = dir_length(b);
    return a.compare(0, da, b, 0, db) == 0 && equal_ignoring_case(a.substr(da), b.substr(db));
}

namespace {

bool refuse_non_regular(const struct stat &st, const std::string &path, std::string &why)
{
    if (S_ISREG(st.st_mode)) return false;
    why = path + (S_ISDIR(st.st_mode) ? " is a directory" : " is not a regular file");
    return true;
}

}  // namespace

FilePtr open_input(const std::string &path, std::string &why)
{
    const std::string name = resolve(path);
    // Not even opened: the open alone of a FIFO would wait for a writer, or
    // release one that waits for a reader.
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && refuse_non_regular(st, path, why)) return nullptr;
    // O_NONBLOCK and fstat for a file that is replaced by another kind
    // between the two calls; a regular file reads the same either way.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::fstat(fd, &st) != 0 || refuse_non_regular(st, path, why)) {
        if (why.empty()) why = "cannot open " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);  // status ignored: reads of a regular file never wait
    FilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return file;
}

bool same_file(const std::string &output, const std::string &input)
{
    if (same_file_ignoring_case(output, input)) return true;
    std::error_code ec;
    return fs::equivalent(fs::path(output), fs::path(resolve(input)), ec);
}

std::string why_not_a_file(const std::string &path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(fs::path(resolve(path)), ec);
    if (fs::is_directory(st)) return "is a directory";
    if (fs::exists(st) && !fs::is_regular_file(st)) return "is not a regular file";
    return "does not exist";
}

}  // namespace kbx::names
