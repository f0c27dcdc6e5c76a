// The AIC settings as text, for the command line: key=value pairs.
#include <algorithm>
#include <cstdint>

#include "kbx/number.h"
#include "kbx/scope_core.h"

namespace {

struct Field {
    std::string_view key;
    int32_t low, high;
};

constexpr Field kFields[] = {
    {"TA", aic::kCounterAMin, aic::kCounterAMax}, {"TB", aic::kCounterBMin, aic::kCounterBMax},
    {"RA", aic::kCounterAMin, aic::kCounterAMax}, {"RB", aic::kCounterBMin, aic::kCounterBMax},
    {"loopback", 0, 1},
    {"gain", 1, 4},
    {"filter", 0, 1},
    {"aux", 0, 1},
    {"sync", 0, 1},
    {"period", 0, INT32_MAX},
};

void set_bit(AIC_SETTINGS &cfg, int32_t bit, int32_t on) { cfg.Control = on ? (cfg.Control | bit) : (cfg.Control & ~bit); }

void apply(AIC_SETTINGS &cfg, std::string_view key, int32_t v)
{
    if (key == "TA") cfg.TA = v;
    else if (key == "TB") cfg.TB = v;
    else if (key == "RA") cfg.RA = v;
    else if (key == "RB") cfg.RB = v;
    else if (key == "period") cfg.TimerPeriod = v;
    else if (key == "loopback") cfg.SetLoopback(v);
    else if (key == "filter") set_bit(cfg, aic::kBandpass, v);
    else if (key == "aux") set_bit(cfg, aic::kAuxIn, v);
    else if (key == "sync") set_bit(cfg, aic::kSynch, v);
    else {
        cfg.Control &= ~aic::kGainBits;  // as the setup dialog does before SetGain
        cfg.SetGain(v);
    }
}

}  // namespace

bool parse_aic_settings(std::string_view text, AIC_SETTINGS &cfg, std::string &error)
{
    AIC_SETTINGS result = cfg;
    size_t pos = 0;
    while (pos <= text.size()) {
        const size_t comma = std::min(text.find(',', pos), text.size());
        const std::string_view item = text.substr(pos, comma - pos);
        pos = comma + 1;
        const size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            error = "--aic: '" + std::string(item) + "' is not key=value";
            return false;
        }
        const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        const Field *f = nullptr;
        for (const Field &candidate : kFields)
            if (key == candidate.key) f = &candidate;
        if (!f) {
            error = "--aic: unknown key '" + std::string(key) + "'";
            return false;
        }
        uint64_t v = 0;
        const bool number = kbx::parse_number(value, static_cast<uint64_t>(f->low), static_cast<uint64_t>(f->high), v) ==
                            kbx::NumberError::none;
        if (!number || (key == "gain" && v == 3)) {
            error = "--aic: bad value '" + std::string(value) + "' for " + std::string(key) + " (" +
                    (key == "gain" ? std::string("1, 2 or 4")
                                   : std::to_string(f->low) + ".." + std::to_string(f->high)) +
                    ")";
            return false;
        }
        apply(result, key, static_cast<int32_t>(v));
    }
    cfg = result;
    return true;
}
