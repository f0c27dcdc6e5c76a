/*
 * Turns the text of --board into an installed port backend and owns that backend. open() builds
 * the new backend completely before it closes the old one, so a spec that fails leaves the
 * previous board installed. The library is handed the address of the io member in Impl, and that
 * io refers to the backend, so uninstalling has to come before either is destroyed.
 */
#include "tools/board_option.h"

#include "board/sim_board.h"
#include "kbxhost.h"
#include "link/ppdev_port.h"

namespace kbx {

namespace {

constexpr std::string_view kSim = "sim";
constexpr std::string_view kParport = "parport";

// "name" or "name:rest"; the rest goes to `rest`.
bool names(std::string_view spec, std::string_view name, std::string_view &rest)
{
    // A bare "sim" and "sim:" both give an empty rest, while "simx" does not match because the
    // colon is required. rest is a view into spec and is valid only as long as spec is.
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

// At most one of sim and parport is set, since open() calls close() before it fills either.
struct BoardOption::Impl {
    std::unique_ptr<sim::Board> sim;
    std::unique_ptr<PpdevPort> parport;
    kbx_port_io io{};

    void close()
    {
        kbx_set_port_io(nullptr);  // before the backend goes away
        sim.reset();
        parport.reset();
    }
};

BoardOption::BoardOption() : impl_(std::make_unique<Impl>()) {}

// Destroying the members alone would leave the library with a pointer to a backend that is gone.
BoardOption::~BoardOption() { impl_->close(); }

const char *BoardOption::help()
{
    return "board to talk to: sim[:key=value,...] (simulated, the default), none, "
           "parport[:/dev/parportN]";
}

bool BoardOption::open(const std::string &spec, std::string &error)
{
    std::string_view rest;
    if (spec == "none") {
        impl_->close();
        return true;
    }
    if (names(spec, kSim, rest)) {
        // A program runs the board on real time unless the settings say otherwise.
        sim::BoardConfig defaults;
        defaults.clock = sim::ClockMode::Real;
        std::string why;
        auto board = sim::make_board(rest, why, defaults);
        if (!board) {
            error = "--board " + spec + ": " + why;
            return false;
        }
        impl_->close();
        impl_->sim = std::move(board);
        impl_->io = impl_->sim->io();
        kbx_set_port_io(&impl_->io);
        ports(impl_->sim->base());  // the link goes where the board hangs, as for a named port
        return true;
    }
    if (names(spec, kParport, rest)) {
        std::string why;
        auto port = PpdevPort::open(std::string(rest), why);
        if (!port) {
            error = "--board " + spec + ": " + why;
            return false;
        }
        impl_->close();
        impl_->parport = std::move(port);
        impl_->io = impl_->parport->io();
        kbx_set_port_io(&impl_->io);
        // A bare "parport" leaves the link's base address as it was; only a device given by name
        // moves it.
        if (!rest.empty())
            ports(impl_->parport->link_base());  // the named port carries the link
        return true;
    }
    error = "unknown board '" + spec + "' (sim[:key=value,...], none or parport[:/dev/parportN])";
    return false;
}

sim::Board *BoardOption::simulated() const { return impl_->sim.get(); }

}  // namespace kbx
