// A file written whole or not at all. What is written goes to a temporary
// file in the target's folder, which commit() renames over the target; a
// failure on the way, or no commit at all, leaves the target as it was (or
// absent) and removes the temporary.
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

    // Creates the temporary beside `target`. False with a message that names
    // the target and the system's reason ("cannot create /x/c1.txt: No such
    // file or directory").
    bool open(const std::string &target, std::string &error);

    // Where to write; null before open and after commit or discard.
    std::FILE *get() const { return file_; }
    const std::string &target() const { return target_; }

    // Flushes and closes the temporary and renames it over the target. False,
    // with the reason, when anything written did not reach the file (a full
    // disk, say) or the rename failed; the target is then unchanged.
    bool commit(std::string &error);

    // Drops what was written; the target stays as it was.
    void discard();

    struct Sink;  // the descriptor under the stream, and its first error

private:
    std::string target_;
    std::string temp_;
    std::FILE *file_ = nullptr;
    std::unique_ptr<Sink> sink_;
};

}  // namespace kbx
