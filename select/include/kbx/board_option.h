// --board for kbx and tramik: names the port I/O backend and owns it while
// the program runs.
//   sim[:key=value,...]     the simulated board (default), on real time
//   none                    an empty port: no board at all
//   parport[:/dev/parportN] the machine's printer ports through ppdev
#pragma once

#include <string>

#include "kbxhost.h"

struct kbx_board;

namespace kbx {

class BoardOption {
public:
    BoardOption() = default;
    ~BoardOption();  // uninstalls the backend and releases what it holds
    BoardOption(const BoardOption &) = delete;
    BoardOption &operator=(const BoardOption &) = delete;

    enum class Opened : uint8_t {
        ok,
        bad_spec,  // the text names no board, or a setting it does not know: a usage error
        failed,    // a real port that could not be opened or claimed
    };
    // Opens the backend and installs it with kbx_set_port_io. On failure
    // returns why, with a message for the user in `error`; the backend in use
    // before stays.
    Opened open(const std::string &spec, std::string &error);

    static const char *help();

private:
    void close();
    // Installs the backend and moves the link to `base`.
    void install(const kbx_port_io &io, uint16_t base);

    kbx_board *sim_ = nullptr;
    kbx_parport *parport_ = nullptr;
    kbx_port_io io_{};
};

}  // namespace kbx
