#include "kbx/capture_file.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "kbx/analysis.h"
#include "capture_csv.h"

namespace kbx::scope::capture {

namespace {

constexpr std::size_t kQuotedChars = 40;

// A line as a message shows it: a binary file's bytes escaped, a long line cut.
std::string quoted(std::string_view line)
{
    std::string s = "'";
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (i == kQuotedChars) {
            s += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c < 0x7F) {
            s.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            s += hex;
        }
    }
    return s + "'";
}

template <typename T> bool parse_number(std::string_view text, T &value)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && ec == std::errc() && ptr == end;
}

bool parse_sample(std::string_view text, int16_t &sample)
{
    int32_t value = 0;
    if (!parse_number(text, value) || value < std::numeric_limits<int16_t>::min() ||
        value > std::numeric_limits<int16_t>::max())
        return false;
    sample = static_cast<int16_t>(value);
    return true;
}

class Lines {
public:
    explicit Lines(std::string_view text) : m_rest(text) {}

    bool next(std::string_view &line)
    {
        if (m_rest.empty()) return false;
        const std::size_t lf = m_rest.find('\n');
        line = m_rest.substr(0, lf);
        m_rest = lf == std::string_view::npos ? std::string_view{} : m_rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++m_number;
        return true;
    }
    // Of the line last read; 0 before the first.
    std::size_t number() const { return m_number; }

private:
    std::string_view m_rest;
    std::size_t m_number = 0;
};

class Parser {
public:
    Parser(std::size_t capacity, Contents &out, std::string &error) : m_capacity(capacity), m_out(out), m_error(error)
    {
    }

    bool text(Lines &lines)
    {
        std::string_view line;
        while (lines.next(line)) {
            int16_t sample = 0;
            if (!parse_sample(line, sample))
                return fail(lines.number(), quoted(line) + " is not a sample (an integer from -32768 to 32767)");
            if (!add(lines.number(), sample)) return false;
        }
        return true;
    }

    bool csv(Lines &lines)
    {
        std::string_view line;
        bool volts = false;
        while (lines.next(line)) {
            if (line.starts_with('#')) {
                if (!comment(lines.number(), line)) return false;
                continue;
            }
            if (line != kCsvHeader && line != kCsvHeaderVolts)
                return fail(lines.number(), quoted(line) + " is not the header '" + std::string(kCsvHeader) + "'");
            volts = line == kCsvHeaderVolts;
            m_header = true;
            break;
        }
        while (lines.next(line))
            if (!row(lines.number(), line, volts)) return false;
        return true;
    }

    // After the last line: a capture holds a sample at least.
    bool end(std::size_t line, bool csv, bool whole)
    {
        if (!whole)
            return fail(line,
                        "the file goes on past " + std::to_string(kMaxFileBytes) + " bytes, longer than any capture");
        if (csv && !m_header) return fail(line, "the file ends before the header '" + std::string(kCsvHeader) + "'");
        if (m_out.samples.empty()) return fail(line, "the file ends before its first sample");
        return true;
    }

private:
    bool fail(std::size_t line, const std::string &why)
    {
        m_error = "line " + std::to_string(line) + ": " + why;
        return false;
    }

    bool add(std::size_t line, int16_t sample)
    {
        if (m_out.samples.size() == m_capacity)
            return fail(line, "more than the " + std::to_string(m_capacity) + " samples a capture holds");
        m_out.samples.push_back(sample);
        return true;
    }

    // The rate and the AIC settings the buffer was taken with, and its stamp;
    // other comments say nothing we read.
    bool comment(std::size_t number, std::string_view line)
    {
        std::string_view body = line.substr(1);
        while (body.starts_with(' ')) body.remove_prefix(1);
        if (body.starts_with("rate_hz=")) {
            double rate = 0;
            if (!parse_number(body.substr(8), rate) || !std::isfinite(rate) || rate < 0)
                return fail(number, quoted(line) + " is not a rate (rate_hz= and samples per second)");
            if (rate > 0) m_out.rate = rate;  // 0: the clock stood, which says nothing of the samples
            return true;
        }
        if (body.starts_with("sequence=")) {
            uint64_t sequence = 0;
            if (!parse_number(body.substr(9), sequence))
                return fail(number, quoted(line) + " is not a sequence number (sequence= and a whole number)");
            m_out.sequence = sequence;
            return true;
        }
        if (body.starts_with("taken=")) {
            std::chrono::system_clock::time_point taken;
            if (!parse_utc_text(body.substr(6), taken))
                return fail(number, quoted(line) + " is not a time (taken= and UTC as 2026-12-24T10:00:00.123Z)");
            m_out.taken = taken;
            return true;
        }
        if (body.starts_with("program=")) {
            m_out.program = body.substr(8);
            return true;
        }
        if (body.starts_with("aic ")) {
            if (!aic(body.substr(4)))
                return fail(number, quoted(line) + " is not the AIC settings (aic TA= TB= RA= RB= control= period=)");
            return true;
        }
        return true;
    }

    bool aic(std::string_view fields)
    {
        AIC_SETTINGS a{};
        const auto &keys = kAicCsvFields;
        unsigned seen = 0;
        while (!fields.empty()) {
            const std::size_t space = fields.find(' ');
            const std::string_view field = fields.substr(0, space);
            fields = space == std::string_view::npos ? std::string_view{} : fields.substr(space + 1);
            bool known = false;
            for (std::size_t k = 0; k < std::size(keys); ++k) {
                const std::string_view key = keys[k].key;
                if (!field.starts_with(key) || field.substr(key.size(), 1) != "=") continue;
                const unsigned bit = 1u << k;
                if ((seen & bit) || !parse_number(field.substr(key.size() + 1), a.*keys[k].member)) return false;
                seen |= bit;
                known = true;
                break;
            }
            if (!known) return false;
        }
        if (seen != (1u << std::size(keys)) - 1) return false;
        m_out.aic = a;
        return true;
    }

    // index,time_s,code[,volts]: the code is what the buffer held; index and time follow from it.
    bool row(std::size_t number, std::string_view line, bool volts)
    {
        std::string_view fields[4];
        std::size_t count = 0;
        for (std::string_view rest = line;; ++count) {
            const std::size_t comma = rest.find(',');
            if (count < std::size(fields)) fields[count] = rest.substr(0, comma);
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
        int16_t sample = 0;
        if (count + 1 != (volts ? 4u : 3u) || !parse_sample(fields[2], sample))
            return fail(number, quoted(line) + " is not a row '" + std::string(volts ? kCsvHeaderVolts : kCsvHeader) +
                                    "' with a code from -32768 to 32767");
        return add(number, sample);
    }

    std::size_t m_capacity;
    Contents &m_out;
    std::string &m_error;
    bool m_header = false;
};

uint32_t le(std::string_view bytes, std::size_t at, int width)
{
    uint32_t v = 0;
    for (int k = width - 1; k >= 0; --k)
        v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    return v;
}

bool is_wav(std::string_view bytes)
{
    return bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WAVE";
}

// The WAV the export writes, and any other of 16-bit mono PCM: its chunks
// walked, "fmt " before "data", each within the file.
bool parse_wav(std::string_view bytes, std::size_t capacity, bool whole, Contents &out, std::string &error)
{
    const auto fail = [&error](const std::string &why) {
        error = "WAV: " + why;
        return false;
    };
    bool format = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string_view id = bytes.substr(at, 4);
        const std::size_t length = le(bytes, at + 4, 4);
        const std::size_t body = at + 8;
        if (length > bytes.size() - body)
            return fail(whole ? "its '" + std::string(id) + "' chunk runs past the end of the file"
                              : std::string("longer than any capture"));
        if (id == "fmt ") {
            if (length < 16) return fail("its 'fmt ' chunk is too short");
            const uint32_t code = le(bytes, body, 2), channels = le(bytes, body + 2, 2), rate = le(bytes, body + 4, 4),
                           bits = le(bytes, body + 14, 2);
            if (code != 1 || channels != 1 || bits != 16)
                return fail(std::to_string(channels) + " channel(s) of " + std::to_string(bits) + "-bit " +
                            (code == 1 ? "PCM" : "data of format " + std::to_string(code)) +
                            "; a capture is 16-bit mono PCM");
            if (rate > 0) out.rate = rate;
            format = true;
        } else if (id == "data") {
            if (!format) return fail("its 'data' chunk comes before its 'fmt ' chunk");
            if (length % 2) return fail("its 'data' chunk holds half a sample");
            if (length == 0) return fail("it holds no samples");
            if (length / 2 > capacity)
                return fail("it holds " + std::to_string(length / 2) + " samples, more than the " +
                            std::to_string(capacity) + " of a capture");
            out.samples.resize(length / 2);
            for (std::size_t i = 0; i < out.samples.size(); ++i)
                out.samples[i] = static_cast<int16_t>(le(bytes, body + 2 * i, 2));
            return true;
        }
        at = body + length + (length & 1);  // chunks start on even bytes
    }
    return fail("the file ends before its 'data' chunk");
}

}  // namespace

bool parse(std::string_view text, std::size_t capacity, bool whole, Contents &out, std::string &error)
{
    out = Contents{};
    if (is_wav(text)) return parse_wav(text, capacity, whole, out, error);
    if (!whole) text = text.substr(0, text.rfind('\n') + 1);  // npos + 1: nothing before the cut is whole
    // blank lines at the end are no rows: an editor's last line feed, or two
    else
        text = text.substr(0, text.find_last_not_of("\r\n") + 1);  // npos + 1: all blank, nothing
    Lines lines(text);
    std::string_view first;
    Lines probe(text);
    const bool csv = probe.next(first) && (first.starts_with('#') || first.starts_with("index,"));
    Parser parser(capacity, out, error);
    if (!(csv ? parser.csv(lines) : parser.text(lines))) return false;
    return parser.end(lines.number() + 1, csv, whole);
}

}  // namespace kbx::scope::capture
