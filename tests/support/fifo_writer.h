// A FIFO with a writer behind it, for tests that a program refuses one. The
// writer is a child process that opens the FIFO (which waits for a reader),
// writes `bytes` and closes it, so a reader that does open it reads them to
// their end instead of hanging; a reader that refuses it leaves the child
// waiting, and the destructor ends the child either way.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kbx::test {

class FifoWriter {
public:
    FifoWriter(const std::string &path, const std::string &bytes)
    {
        ok_ = ::mkfifo(path.c_str(), 0600) == 0;
        if (!ok_) return;
        child_ = ::fork();
        if (child_ != 0) return;
        // the child: async-signal-safe calls only
        ::signal(SIGPIPE, SIG_IGN);
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd >= 0) {
            (void)!::write(fd, bytes.data(), bytes.size());
            ::close(fd);
        }
        ::_exit(0);
    }
    ~FifoWriter()
    {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    FifoWriter(const FifoWriter &) = delete;
    FifoWriter &operator=(const FifoWriter &) = delete;

    // The FIFO exists and its writer runs.
    bool ok() const { return ok_ && child_ > 0; }

private:
    bool ok_ = false;
    pid_t child_ = -1;
};

}  // namespace kbx::test
