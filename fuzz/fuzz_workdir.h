// The private folder a fuzz target's loader work happens in. The loader reads
// and writes files beside its input and leaves DASMFILE.FIL in the current
// directory, so each input runs inside a folder of its own, emptied before
// every input, and the process goes back to where it started after each one:
// libFuzzer's own paths (corpus, artifacts) may be relative to it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kbx::fuzz {

namespace fs = std::filesystem;

class Workdir {
public:
    // Once per process: a fresh folder under /dev/shm when it can be written
    // (no disk traffic per input), else under $TMPDIR or /tmp.
    static Workdir &get()
    {
        static Workdir dir;
        return dir;
    }

    // Enters the folder, emptied, for one input; leaves it when destroyed.
    class Scope {
    public:
        explicit Scope(Workdir &dir) : dir_(dir)
        {
            std::error_code ec;
            for (const auto &entry : fs::directory_iterator(dir_.path_, ec)) fs::remove_all(entry.path(), ec);
            fs::current_path(dir_.path_);
        }
        ~Scope()
        {
            std::error_code ec;
            fs::current_path(dir_.home_, ec);
        }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        Workdir &dir_;
    };

    ~Workdir()
    {
        std::error_code ec;
        fs::current_path(home_, ec);
        fs::remove_all(path_, ec);
    }
    Workdir(const Workdir &) = delete;
    Workdir &operator=(const Workdir &) = delete;

private:
    Workdir() : home_(fs::current_path())
    {
        std::string base = "/dev/shm";
        if (access(base.c_str(), W_OK) != 0) {
            const char *tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        // named after the process: scripts/fuzz.sh removes what a crashed run left
        std::string templ = base + "/kbx-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
        if (!mkdtemp(templ.data())) {
            std::perror(("fuzz: cannot create a folder under " + base).c_str());
            std::abort();
        }
        path_ = templ;
    }

    fs::path home_;
    fs::path path_;
};

// Writes the input as `name` in the current folder.
inline void write_input(const char *name, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(name, "wb");
    if (!f) {
        std::perror(name);
        std::abort();
    }
    if (size != 0 && std::fwrite(data, 1, size, f) != size) {
        std::perror(name);
        std::abort();
    }
    std::fclose(f);
}

// libFuzzer writes a crash file under -artifact_prefix, by default relative
// to the current folder, which at a crash is the private one that goes away.
// Unless the caller gave one, the prefix becomes the folder the run started in.
inline void keep_artifacts_here(int *argc, char ***argv)
{
    for (int i = 1; i < *argc; ++i)
        if (std::string((*argv)[i]).rfind("-artifact_prefix=", 0) == 0) return;
    static std::string flag = "-artifact_prefix=" + fs::current_path().string() + "/";
    static std::vector<char *> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(flag.data());
    args.push_back(nullptr);
    *argv = args.data();
    ++*argc;
}

}  // namespace kbx::fuzz
