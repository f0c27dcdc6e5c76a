// The --aic settings text on any bytes. A refused text must leave the
// settings as they were; that and the sanitizers are what is checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kbx/scope_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    AIC_SETTINGS cfg{};
    cfg.SetDefaults();
    const AIC_SETTINGS before = cfg;
    std::string error;
    if (!parse_aic_settings(text, cfg, error) && std::memcmp(&cfg, &before, sizeof cfg) != 0)
        std::abort();  // the header promises an unchanged record on a refusal
    cfg.PrimaryWord();
    cfg.SecondaryWord();
    cfg.SampleRate();
    return 0;
}
