#include "buffer_output.h"

#include <cinttypes>
#include <cstdio>

#include "kbx/output_file.h"

namespace kbx::tool {

bool valid_pattern(const std::string &pattern)
{
    const size_t at = pattern.find("%d");
    if (at == std::string::npos) return false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '%' && i != at) return false;
    return true;
}

std::string numbered(const std::string &pattern, uint64_t n)
{
    std::string name = pattern;
    name.replace(name.find("%d"), 2, std::to_string(n));
    return name;
}

std::string number(std::optional<double> v, const char *format)
{
    if (!v) return "none";
    char text[32];
    std::snprintf(text, sizeof text, format, *v);
    return text;
}

std::string json_number(std::optional<double> v) { return v ? number(v, "%.9g") : "null"; }

void print_measurements(uint64_t n, const scope::Measurements &m, double rate, std::optional<double> full_scale,
                        bool json)
{
    auto amplitude = [&](double codes) { return full_scale ? scope::to_volts(codes, *full_scale) : codes; };
    if (json) {
        std::printf("{\"buffer\":%" PRIu64 ",\"rate_hz\":%s,\"frequency_hz\":%s,\"period_s\":%s,\"min\":%d,\"max\":%d,"
                    "\"peak_to_peak\":%s,\"mean\":%s,\"rms\":%s,\"ac_rms\":%s,\"duty_cycle\":%s",
                    n, json_number(rate).c_str(), json_number(m.frequency).c_str(), json_number(m.period).c_str(),
                    m.min, m.max, json_number(m.peak_to_peak).c_str(), json_number(m.mean).c_str(),
                    json_number(m.rms).c_str(), json_number(m.ac_rms).c_str(), json_number(m.duty_cycle).c_str());
        if (full_scale)
            std::printf(",\"full_scale_v\":%s,\"peak_to_peak_v\":%s,\"mean_v\":%s,\"rms_v\":%s,\"ac_rms_v\":%s",
                        json_number(*full_scale).c_str(), json_number(amplitude(m.peak_to_peak)).c_str(),
                        json_number(amplitude(m.mean)).c_str(), json_number(amplitude(m.rms)).c_str(),
                        json_number(amplitude(m.ac_rms)).c_str());
        std::printf("}\n");
        return;
    }
    const char *unit = full_scale ? " V" : "";
    std::printf("%" PRIu64 ": freq %s Hz  period %s s  pp %s%s  mean %s%s  rms %s%s  ac_rms %s%s  duty %s  min %d  "
                "max %d\n",
                n, number(m.frequency).c_str(), number(m.period).c_str(), number(amplitude(m.peak_to_peak)).c_str(),
                unit, number(amplitude(m.mean)).c_str(), unit, number(amplitude(m.rms)).c_str(), unit,
                number(amplitude(m.ac_rms)).c_str(), unit,
                m.duty_cycle ? number(100 * *m.duty_cycle, "%.2f %%").c_str() : "none", m.min, m.max);
}

bool save(const std::string &name, scope::FileFormat format, std::span<const int16_t> samples,
          const scope::ExportInfo &info, std::string &error)
{
    OutputFile f;
    if (!f.open(name, error)) return false;
    (void)scope::write_buffer(f.get(), format, samples, info);  // a lost write shows at the commit
    return f.commit(error);
}

}  // namespace kbx::tool
