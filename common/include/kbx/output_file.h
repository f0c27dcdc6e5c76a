// A file written whole or not at all. What is written goes to a temporary
// file in the target's folder, which commit() puts in the target's place; a
// failure on the way, or no commit at all, leaves the target as it was (or
// absent) and removes the temporary. The new file takes the mode of the one
// it replaces; being a new file, it is no longer a hard link of the old one.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace kbx {

class OutputFile {
public:
    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the temporary beside `target`, with the target's mode when it
    // exists (else 0666 less the umask). False with a message that names the
    // target and the system's reason ("cannot create /x/c1.txt: No such file
    // or directory").
    bool open(const std::string &target, std::string &error);

    // Where to write; null before open and after commit or discard.
    std::FILE *get() const { return file_; }
    const std::string &target() const { return target_; }

    // Flushes and closes the temporary and gives it the target's name. False,
    // with the reason, when anything written did not reach the file (a full
    // disk, say) or the rename failed; the target is then unchanged.
    bool commit(std::string &error);

    // Drops what was written; the target stays as it was.
    void discard();

    // For a write or a seek through get() that failed: "cannot write
    // /x/a.out: " and the system's reason for the first write that failed,
    // or `error` (an errno value) when none did.
    std::string why_failed(int error) const;

    struct Sink;  // the descriptor under the stream, and its first error

private:
    std::string target_;
    std::string temp_;
    std::unique_ptr<char[]> buffer_;  // the stream's: it outlives file_, closed before it goes
    std::FILE *file_ = nullptr;
    std::unique_ptr<Sink> sink_;
    int slot_ = -1;  // in the list remove_temporaries() reads
};

// Removes the temporary of every OutputFile that is open, for a program's
// handler of a signal that ends it. Async-signal-safe: it reads a fixed list
// and calls unlink() alone. Each copy of this library in a program (the host
// library has its own) keeps its own list.
void remove_temporaries();

}  // namespace kbx
