// --board for kbx and tramik: names the port I/O backend and owns it while
// the program runs.
//   sim[:key=value,...]     the simulated board (default)
//   none                    an empty port: no board at all
//   parport[:/dev/parportN] the machine's printer ports through ppdev
#pragma once

#include <memory>
#include <string>

namespace kbx {

namespace sim { class Board; }

class BoardOption {
public:
    BoardOption();
    ~BoardOption();  // uninstalls the backend and releases what it holds
    BoardOption(const BoardOption &) = delete;
    BoardOption &operator=(const BoardOption &) = delete;

    // Opens the backend and installs it with kbx_set_port_io. On failure
    // returns false with a message for the user in `error`.
    bool open(const std::string &spec, std::string &error);

    // The simulated board, when that is the backend in use; nullptr otherwise.
    sim::Board *simulated() const;

    static const char *help();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kbx
