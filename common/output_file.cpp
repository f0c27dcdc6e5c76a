#include "kbx/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kbx {

namespace {

std::string reason(int error) { return std::strerror(error); }

// A replaced file's mode stays (a 0600 file must not come back readable by
// all); a new file gets the mode fopen would give it. mkstemp's is 0600.
mode_t mode_for(const std::string &target)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return static_cast<mode_t>(st.st_mode & 07777);
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// The temporaries a signal handler may have to remove. The handler reads the
// list while the program writes it, so a slot is claimed and freed through
// its atomic state alone, and its path is written only while it is claimed.
enum SlotState : int { kFree, kClaimed, kLive };
struct LiveTemporary {
    std::atomic<int> state{kFree};
    char path[4096]{};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the states");
constexpr std::size_t kLiveTemporaries = 16;
constexpr std::size_t kBuffer = 64 * 1024;
// constinit: zeroed at load, with no initializer to touch its sixteen pages
// in every program and library that holds a copy
constinit LiveTemporary g_live[kLiveTemporaries];

// Absolute, so that a change of the current folder cannot make the handler
// miss it. -1 when the list is full or the path too long: that temporary is
// then left to its owner alone.
int remember(const std::string &temp)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(temp, ec);
    const std::string path = ec ? temp : absolute.string();
    if (path.size() >= sizeof LiveTemporary::path) return -1;
    for (std::size_t i = 0; i < kLiveTemporaries; ++i) {
        int expected = kFree;
        if (!g_live[i].state.compare_exchange_strong(expected, kClaimed)) continue;
        std::memcpy(g_live[i].path, path.c_str(), path.size() + 1);
        g_live[i].state.store(kLive);
        return static_cast<int>(i);
    }
    return -1;
}

void forget(int slot)
{
    if (slot >= 0) g_live[slot].state.store(kFree);
}

// Gives `temp` the name `target`, so that the name always holds a whole file.
// ext4 answers a rename over an existing file by writing the new file out
// there and then (its guard for programs that never fsync), which takes
// longer than the conversion that made the file. Exchanging the two names and
// removing the old file keeps the name whole all the same without that
// write; the file then reaches the disk as any new file does. A target that
// is not a regular file, and a file system without the exchange, get the
// plain rename and its answer (a directory stays a directory).
bool put_in_place(const std::string &temp, const std::string &target)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        (void)::unlink(temp.c_str());  // the old file; status ignored: the new one is in place
        return true;
    }
    return std::rename(temp.c_str(), target.c_str()) == 0;
}

}  // namespace

void remove_temporaries()
{
    for (LiveTemporary &live : g_live)
        if (live.state.load() == kLive) (void)::unlink(live.path);
}

// The stream writes through this, so the first failed write keeps the
// system's reason (stdio itself keeps only that an error happened).
struct OutputFile::Sink {
    int fd = -1;
    int error = 0;

    static ssize_t write(void *cookie, const char *data, size_t size)
    {
        auto *sink = static_cast<Sink *>(cookie);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(sink->fd, data + done, size - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (!sink->error) sink->error = n < 0 ? errno : EIO;
                return done ? static_cast<ssize_t>(done) : -1;
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(done);
    }
    static int seek(void *cookie, off64_t *offset, int whence)
    {
        const off64_t at = ::lseek64(static_cast<Sink *>(cookie)->fd, *offset, whence);
        if (at < 0) return -1;
        *offset = at;
        return 0;
    }
    static int close(void *cookie)
    {
        auto *sink = static_cast<Sink *>(cookie);
        const int result = ::close(sink->fd);
        if (result != 0 && !sink->error) sink->error = errno;
        sink->fd = -1;
        return result;
    }
};

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string &target, std::string &error)
{
    discard();
    target_ = target;
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // hidden, and named after the target, so a left-over one (a crash) says what it was
    std::string pattern = dir + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot create " + target + ": " + reason(errno);
        return false;
    }
    temp_ = name.data();
    slot_ = remember(temp_);
    (void)fchmod(fd, mode_for(target));  // status ignored: a 0600 file is still a whole one
    sink_ = std::make_unique<Sink>(Sink{fd, 0});
    file_ = fopencookie(sink_.get(), "w", cookie_io_functions_t{nullptr, &Sink::write, &Sink::seek, &Sink::close});
    if (!file_) {
        error = "cannot create " + target + ": " + reason(errno);
        ::close(fd);
        discard();
        return false;
    }
    // a conversion writes megabytes: a write call each 64 KiB, not each 8 (the
    // C library takes a size only with a buffer it is handed)
    if (!buffer_) buffer_ = std::make_unique<char[]>(kBuffer);
    (void)std::setvbuf(file_, buffer_.get(), _IOFBF, kBuffer);  // status ignored: the default buffer works too
    return true;
}

bool OutputFile::commit(std::string &error)
{
    if (!file_) {
        error = "cannot write " + target_ + ": not open";
        return false;
    }
    std::FILE *f = file_;
    file_ = nullptr;
    const bool written = std::fflush(f) == 0 && std::ferror(f) == 0;
    const bool closed = std::fclose(f) == 0;  // closes the descriptor through the sink
    if (!written || !closed || sink_->error) {
        error = "cannot write " + target_ + ": " + reason(sink_->error ? sink_->error : EIO);
        discard();
        return false;
    }
    sink_.reset();
    if (!put_in_place(temp_, target_)) {
        error = "cannot replace " + target_ + ": " + reason(errno);
        discard();
        return false;
    }
    temp_.clear();
    forget(slot_);  // only now: a signal before the rename still finds the temporary
    slot_ = -1;
    return true;
}

std::string OutputFile::why_failed(int error) const
{
    return "cannot write " + target_ + ": " + reason(sink_ && sink_->error ? sink_->error : error);
}

void OutputFile::discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    sink_.reset();
    if (!temp_.empty()) {
        (void)std::remove(temp_.c_str());  // status ignored: nothing more can be done about it
        temp_.clear();
    }
    forget(slot_);
    slot_ = -1;
}

}  // namespace kbx
