#include "kbx/board_option.h"

#include <string_view>

#include "kbxboard.h"
#include "kbxhost.h"

namespace kbx {

namespace {

constexpr std::string_view kSim = "sim";
constexpr std::string_view kParport = "parport";

// "name" or "name:rest"; the rest goes to `rest`.
bool names(std::string_view spec, std::string_view name, std::string_view &rest)
{
    if (spec == name) {
        rest = {};
        return true;
    }
    if (spec.size() > name.size() && spec.substr(0, name.size()) == name && spec[name.size()] == ':') {
        rest = spec.substr(name.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

BoardOption::~BoardOption() { close(); }

void BoardOption::close()
{
    kbx_set_port_io(nullptr);  // before the backend goes away
    kbx_board_close(sim_);
    sim_ = nullptr;
    kbx_parport_close(parport_);
    parport_ = nullptr;
}

void BoardOption::install(const kbx_port_io &io, uint16_t base)
{
    io_ = io;
    kbx_set_port_io(&io_);
    (void)ports(base);  // the port number is not wanted
}

const char *BoardOption::help()
{
    return "board to talk to: sim[:key=value,...] (simulated, the default), none, "
           "parport[:/dev/parportN]";
}

BoardOption::Opened BoardOption::open(const std::string &spec, std::string &error)
{
    std::string_view rest;
    char why[512];
    if (spec == "none") {
        close();
        return Opened::ok;
    }
    if (names(spec, kSim, rest)) {
        // A program runs the board on real time unless the settings say otherwise.
        const std::string settings = "clock=real," + std::string(rest);
        kbx_board *board = kbx_board_open(settings.c_str(), why, sizeof why);
        if (!board) {
            error = "--board " + spec + ": " + why;
            return Opened::bad_spec;
        }
        close();
        sim_ = board;
        // the link goes where the board hangs, as for a named port
        install(kbx_board_io(sim_), kbx_board_base(sim_));
        return Opened::ok;
    }
    if (names(spec, kParport, rest)) {
        const std::string device(rest);
        kbx_parport *port = kbx_parport_open(device.c_str(), why, sizeof why);
        if (!port) {
            error = "--board " + spec + ": " + why;
            return Opened::failed;
        }
        close();
        parport_ = port;
        // only a named port carries the link; all of them serve 0x378 and up
        install(kbx_parport_io(parport_), rest.empty() ? lpt_data : kbx_parport_base(parport_));
        return Opened::ok;
    }
    error = "--board: unknown board '" + spec + "' (sim[:key=value,...], none or parport[:/dev/parportN])";
    return Opened::bad_spec;
}

}  // namespace kbx
