// Builds a simulated board from its settings text and installs it as the port
// backend. Bad settings fail the test and give a default board, so the test
// goes on against something rather than a dangling backend.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kbx/sim_board.h"
#include "kbxhost.h"

namespace kbx::test {

// `io` must outlive the installation: the library keeps a copy of it, whose
// context points at the returned board.
inline std::unique_ptr<sim::Board> install_board(const std::string &settings, kbx_port_io &io)
{
    kbx_set_port_io(nullptr);  // the previous board may be about to go
    std::string error;
    auto board = sim::make_board(settings, error);
    if (!board) {
        ADD_FAILURE() << "settings '" << settings << "': " << error;
        board = std::make_unique<sim::Board>();
    }
    io = board->io();
    kbx_set_port_io(&io);
    return board;
}

}  // namespace kbx::test
