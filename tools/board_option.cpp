#include "tools/board_option.h"

#include "kbxhost.h"

namespace kbx {

struct BoardOption::Impl {
    sim::Board *sim = nullptr;
};

BoardOption::BoardOption() : impl_(std::make_unique<Impl>()) {}

BoardOption::~BoardOption() { kbx_set_port_io(nullptr); }

const char *BoardOption::help()
{
    return "board to talk to: sim[:key=value,...] (simulated, the default), none, "
           "parport[:/dev/parportN]";
}

bool BoardOption::open(const std::string &spec, std::string &error)
{
    if (spec == "none") {
        kbx_set_port_io(nullptr);
        return true;
    }
    error = "unknown board '" + spec + "'";
    return false;
}

sim::Board *BoardOption::simulated() const { return impl_->sim; }

}  // namespace kbx
