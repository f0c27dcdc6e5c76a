// A disk that fills up after a few bytes: while a FullDisk lives, a write that
// would take any file of the process beyond `bytes` fails (EFBIG, with the
// SIGXFSZ it raises ignored), as writes to a full disk fail. No mount needed.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace kbx::test {

class FullDisk {
public:
    explicit FullDisk(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

private:
    rlimit old_{};
    void (*previous_)(int) = SIG_DFL;
};

}  // namespace kbx::test
