/*
 * Implements the callbacks, the scripted answers and the queries over the access log. The library
 * enters through two static callbacks that get the object back from ctx; a read is answered by
 * answer(), and both kinds of access are appended to log_. The queries recompute their results
 * from that log at each call, so clear_log() empties them all. StatusScript and data_for_word8
 * only build byte sequences, which a test passes to push_status and push_data.
 */
#include "support/port_double.h"

namespace kbx::test {

std::ostream &operator<<(std::ostream &os, const Access &a)
{
    return os << (a.dir == Dir::Read ? "R " : "W ") << std::hex << "0x" << a.address << "=0x" << int(a.value)
              << std::dec;
}

std::ostream &operator<<(std::ostream &os, const AccessRun &r)
{
    return os << (r.dir == Dir::Read ? "R " : "W ") << std::hex << "0x" << r.address << std::dec << " x" << r.count;
}

// The backend's context is this object's own address, so a copy would still call back into the
// original; the header deletes copying for that reason.
PortDouble::PortDouble(uint16_t base) : base_(base), io_{&read_cb, &write_cb, this} {}

void PortDouble::push_status(const std::vector<uint8_t> &values)
{
    status_script_.insert(status_script_.end(), values.begin(), values.end());
}

void PortDouble::push_data(const std::vector<uint8_t> &values)
{
    data_script_.insert(data_script_.end(), values.begin(), values.end());
}

uint8_t PortDouble::read_cb(void *ctx, uint16_t address)
{
    auto *self = static_cast<PortDouble *>(ctx);
    // The answer is worked out before the access is logged, so the log_.size() a responder sees as
    // index is the slot this read is about to fill.
    const uint8_t value = self->answer(address);
    self->log_.push_back({address, Dir::Read, value});
    return value;
}

void PortDouble::write_cb(void *ctx, uint16_t address, uint8_t value)
{
    auto *self = static_cast<PortDouble *>(ctx);
    // Remembered apart from the log, so that responders and last_control() still know it after
    // clear_log().
    if (address == self->control_address()) self->control_ = value;
    self->log_.push_back({address, Dir::Write, value});
}

uint8_t PortDouble::answer(uint16_t address)
{
    // A value from the responder returns before the scripts are looked at, so it uses up no
    // scripted entry.
    if (responder_)
        if (auto v = responder_(ReadQuery{address, log_.size(), control_})) return *v;
    auto take = [](std::deque<uint8_t> &script, uint8_t fallback) {
        if (script.empty()) return fallback;
        const uint8_t v = script.front();
        script.pop_front();
        return v;
    };
    if (address == status_address()) return take(status_script_, status_default_);
    if (address == data_address()) return take(data_script_, data_default_);
    return 0xFF;
}

std::vector<uint8_t> PortDouble::writes_to(uint16_t address) const
{
    std::vector<uint8_t> out;
    for (const Access &a : log_)
        if (a.dir == Dir::Write && a.address == address) out.push_back(a.value);
    return out;
}

std::size_t PortDouble::reads_of(uint16_t address) const
{
    std::size_t n = 0;
    for (const Access &a : log_)
        if (a.dir == Dir::Read && a.address == address) ++n;
    return n;
}

std::vector<AccessRun> PortDouble::runs() const
{
    std::vector<AccessRun> out;
    for (const Access &a : log_) {
        // Values are ignored when accesses are joined: two reads of 0x378 that answered 1 and 2
        // make one run of 2, while a write between them gives three runs.
        if (!out.empty() && out.back().address == a.address && out.back().dir == a.dir)
            ++out.back().count;
        else
            out.push_back({a.address, a.dir, 1});
    }
    return out;
}

std::vector<uint32_t> PortDouble::sent_words() const
{
    const std::vector<uint8_t> bytes = data_writes();
    std::vector<uint32_t> words;
    // Bytes 78 56 34 12 (hex) make 0x12345678. One to three bytes left at the end are dropped, so
    // six bytes give one word.
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
        words.push_back(static_cast<uint32_t>(bytes[i]) | static_cast<uint32_t>(bytes[i + 1]) << 8 |
                        static_cast<uint32_t>(bytes[i + 2]) << 16 | static_cast<uint32_t>(bytes[i + 3]) << 24);
    return words;
}

PortDouble::Responder acks_while_strobed(const PortDouble &port)
{
    // The lambda holds a reference, so the port must outlive the responder. It asks for the status
    // address at each read and so follows a later set_base().
    return [&port](const ReadQuery &q) -> std::optional<uint8_t> {
        if (q.address != port.status_address()) return std::nullopt;
        return (q.control & 0x01) ? k_status_ack : k_status_idle;
    };
}

StatusScript &StatusScript::sends(int words)
{
    values.insert(values.end(), static_cast<std::size_t>(words), k_status_ack);
    return *this;
}

StatusScript &StatusScript::word4(uint32_t word)
{
    values.push_back(k_status_ack);
    return nibbles(word);
}

StatusScript &StatusScript::nibbles(uint32_t word)
{
    // The lowest nibble goes first: 0x1234 gives 4, 3, 2, 1 and then four zeros. Nibble 4 becomes
    // 0xC0 and nibble 0 becomes 0x80; nibble_status masks off the higher bits the shift leaves in
    // place.
    for (int bit = 0; bit < 32; bit += 4) values.push_back(nibble_status(word >> bit));
    return *this;
}

StatusScript &StatusScript::idle(int reads)
{
    values.insert(values.end(), static_cast<std::size_t>(reads), k_status_idle);
    return *this;
}

std::vector<uint8_t> data_for_word8(uint32_t word)
{
    return {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
            static_cast<uint8_t>(word >> 24)};
}

}  // namespace kbx::test
