// A scripted printer port for tests: a kbx_port_io backend that answers
// register reads from scripts and records every access.
//
//   kbx::test::PortDouble port;                  // registers at 0x378..0x37A
//   port.push_status(StatusScript().sends(4).word4(0x1234).values);
//   kbx_set_port_io(&port.io());
//   ... run an operation ...
//   EXPECT_EQ(port.control_writes(), (std::vector<uint8_t>{5, 4, ...}));
//
// Answers, for a read at the status register (base + 1) or the data register
// (base): the responder if one is set and it returns a value; else the next
// scripted value of that register, in order; else the register's default.
// Reads of any other address answer 0xFF (an empty bus). The status default
// is HPACK high, so an unscripted board never acknowledges.
//
// The backend points at the double, so the double must outlive its
// installation; tests/support/port_fixture.h gives a fixture that installs
// one over a clean library and cleans up afterwards.
//
// The data register of the first port is also the address io_delay reads.
// Scripts of data reads that run alongside a delay are best played on
// another base (set_base(0x278) with ports(0x278)), where delay reads do
// not consume them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "kbxhost.h"

namespace kbx::test {

constexpr uint8_t k_status_idle = 0xFF;  // HPACK (bit 3) high
constexpr uint8_t k_status_ack = 0xF7;  // HPACK low: the board acknowledges

// The status value a 4-bit receive takes as nibble n (bit 7 arrives inverted).
constexpr uint8_t nibble_status(uint32_t n) { return static_cast<uint8_t>(((n ^ 8u) & 0xFu) << 4); }

enum class Dir : uint8_t { Read, Write };

struct Access {
    uint16_t address;
    Dir dir;
    uint8_t value;  // the value written, or the value the read answered
    friend bool operator==(const Access &, const Access &) = default;
};

// Consecutive accesses of one kind at one address, collapsed: a delay of one
// unit shows as {0x378, Read, 500}.
struct AccessRun {
    uint16_t address;
    Dir dir;
    std::size_t count;
    friend bool operator==(const AccessRun &, const AccessRun &) = default;
};

std::ostream &operator<<(std::ostream &os, const Access &a);
std::ostream &operator<<(std::ostream &os, const AccessRun &r);

// What a responder learns about a read.
struct ReadQuery {
    uint16_t address;
    std::size_t index;  // position this read takes in the log
    uint8_t control;  // last value written to the control register (0x04 before any)
};

class PortDouble {
public:
    using Responder = std::function<std::optional<uint8_t>(const ReadQuery &)>;

    explicit PortDouble(uint16_t base = 0x378);
    PortDouble(const PortDouble &) = delete;
    PortDouble &operator=(const PortDouble &) = delete;

    // The backend to install with kbx_set_port_io(&port.io()).
    const kbx_port_io &io() const { return io_; }

    void set_base(uint16_t base) { base_ = base; }
    uint16_t data_address() const { return base_; }
    uint16_t status_address() const { return static_cast<uint16_t>(base_ + 1); }
    uint16_t control_address() const { return static_cast<uint16_t>(base_ + 2); }

    void set_status_default(uint8_t value) { status_default_ = value; }
    void set_data_default(uint8_t value) { data_default_ = value; }
    void push_status(const std::vector<uint8_t> &values);
    void push_data(const std::vector<uint8_t> &values);
    void set_responder(Responder responder) { responder_ = std::move(responder); }
    std::size_t status_left() const { return status_script_.size(); }
    std::size_t data_left() const { return data_script_.size(); }

    // The log, in access order.
    const std::vector<Access> &log() const { return log_; }
    void clear_log() { log_.clear(); }
    std::vector<uint8_t> writes_to(uint16_t address) const;
    std::vector<uint8_t> control_writes() const { return writes_to(control_address()); }
    std::vector<uint8_t> data_writes() const { return writes_to(data_address()); }
    std::size_t reads_of(uint16_t address) const;
    std::size_t status_reads() const { return reads_of(status_address()); }
    uint8_t last_control() const { return control_; }
    std::vector<AccessRun> runs() const;
    // Data-register writes taken four at a time, least significant byte
    // first: the words sent with xmit_long. A failed send puts out only its
    // first byte, so after one compare data_writes() instead.
    std::vector<uint32_t> sent_words() const;

private:
    static uint8_t read_cb(void *ctx, uint16_t address);
    static void write_cb(void *ctx, uint16_t address, uint8_t value);
    uint8_t answer(uint16_t address);

    uint16_t base_;
    kbx_port_io io_;
    uint8_t status_default_ = k_status_idle;
    uint8_t data_default_ = 0xFF;
    uint8_t control_ = 0x04;
    std::deque<uint8_t> status_script_;
    std::deque<uint8_t> data_script_;
    Responder responder_;
    std::vector<Access> log_;
};

// Responder of a board that acknowledges exactly while HPSTB is low
// (control bit 0 set); other reads fall through to the scripts.
PortDouble::Responder acks_while_strobed(const PortDouble &port);

// Builds the status reads of a run of word transfers in 4-bit mode.
struct StatusScript {
    std::vector<uint8_t> values;
    StatusScript &sends(int words);  // each word send reads HPACK once
    StatusScript &word4(uint32_t word);  // a 4-bit receive: the acknowledge, then 8 nibbles
    StatusScript &nibbles(uint32_t word);  // the 8 nibbles alone (a receive with MAX_WAIT <= 0)
    StatusScript &ack() { return sends(1); }
    StatusScript &idle(int reads);  // reads that find HPACK high
};

// The data reads of an 8-bit receive of word (the status register gives only
// its one acknowledge).
std::vector<uint8_t> data_for_word8(uint32_t word);

}  // namespace kbx::test
