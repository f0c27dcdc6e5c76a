// Fixture for tests that play the wire with a PortDouble: a clean library
// with the double installed, and a clean library again afterwards.
#pragma once

#include <gtest/gtest.h>

#include "support/port_double.h"

namespace kbx::test {

class PortFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        kbx_reset_state();
        kbx_set_port_io(&port.io());
    }
    void TearDown() override { kbx_reset_state(); }

    // Moves the link and the double to another base.
    void use_base(uint16_t base)
    {
        (void)ports(base);
        port.set_base(base);
    }

    PortDouble port;
};

}  // namespace kbx::test
