// The AIC settings as text, for the command line: key=value pairs.
#include <algorithm>
#include <cstdint>

#include "kbx/number.h"
#include "kbx/scope_core.h"

namespace {

// One row for each accepted key, read by key_list, the key lookup and the range check; both limits
// are themselves allowed. Gain has its own test in parse_aic_settings, so the limits in its row go
// unread.
struct Field {
    std::string_view key;
    int32_t low, high;
};

constexpr Field kFields[] = {
    {"TA", aic::kTaRange.low, aic::kTaRange.high},
    {"TB", aic::kTbRange.low, aic::kTbRange.high},
    {"RA", aic::kRaRange.low, aic::kRaRange.high},
    {"RB", aic::kRbRange.low, aic::kRbRange.high},
    {"loopback", 0, 1},
    {"gain", 1, 4},
    {"filter", 0, 1},
    {"aux", 0, 1},
    {"sync", 0, 1},
    {"period", aic::kPeriodRange.low, aic::kPeriodRange.high},
};

std::string key_list()
{
    std::string keys;
    for (const Field &f : kFields) keys += (keys.empty() ? "" : ", ") + std::string(f.key);
    return keys;
}

void set_bit(AIC_SETTINGS &cfg, int32_t bit, int32_t on)
{
    cfg.Control = on ? (cfg.Control | bit) : (cfg.Control & ~bit);
}

// The last branch takes whatever key is left as gain. Only keys found in kFields get here, so a
// key added to that table needs its own branch too.
void apply(AIC_SETTINGS &cfg, std::string_view key, int32_t v)
{
    if (key == "TA")
        cfg.TA = v;
    else if (key == "TB")
        cfg.TB = v;
    else if (key == "RA")
        cfg.RA = v;
    else if (key == "RB")
        cfg.RB = v;
    else if (key == "period")
        cfg.TimerPeriod = v;
    else if (key == "loopback")
        cfg.SetLoopback(v);
    else if (key == "filter")
        set_bit(cfg, aic::kBandpass, v);
    else if (key == "aux")
        set_bit(cfg, aic::kAuxIn, v);
    else if (key == "sync")
        set_bit(cfg, aic::kSynch, v);
    else {
        // SetGain only sets bits: going from 2X to 4X without this would leave both set, which
        // Gain reads as 1X.
        cfg.Control &= ~aic::kGainBits;  // as the setup dialog does before SetGain
        cfg.SetGain(v);
    }
}

}  // namespace

bool parse_aic_settings(std::string_view text, AIC_SETTINGS &cfg, std::string &error)
{
    // Items are applied to a copy, so an error in a later one leaves cfg untouched; keys not named
    // keep their values.
    AIC_SETTINGS result = cfg;
    size_t pos = 0;
    // pos may equal the size, so an empty text or a trailing comma gives one empty item, which is
    // refused as not key=value. After the last item pos is size + 1, which ends the loop.
    while (pos <= text.size()) {
        const size_t comma = std::min(text.find(',', pos), text.size());
        const std::string_view item = text.substr(pos, comma - pos);
        pos = comma + 1;
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            error = "--aic: '" + std::string(item) + "' is not key=value (keys: " + key_list() + ")";
            return false;
        }
        const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        const Field *f = nullptr;
        for (const Field &candidate : kFields)
            if (key == candidate.key) f = &candidate;
        if (!f) {
            error = "--aic: unknown key '" + std::string(key) + "' (keys: " + key_list() + ")";
            return false;
        }
        uint64_t v = 0;
        if (key == "gain") {
            // The range lets 3 through, so it is refused separately.
            if (kbx::parse_number(value, 1, 4, v) != kbx::NumberError::none || v == 3) {
                error = "--aic gain: '" + std::string(value) + "' is no gain (1, 2 or 4)";
                return false;
            }
        } else if (!kbx::parse_number(value, "--aic " + std::string(key), static_cast<uint64_t>(f->low),
                                      static_cast<uint64_t>(f->high), v, error)) {
            return false;
        }
        // Applied from left to right: a key given twice ends with its last value.
        apply(result, key, static_cast<int32_t>(v));
    }
    cfg = result;
    return true;
}
