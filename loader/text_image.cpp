// The text image reader. It never holds the image: one scan per section finds
// the next header, one full pass per section sends its data lines, and the
// file is reopened for every pass, so memory stays at one line buffer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loader_internal.h"

TEXT_SECTION cur_section;
long scan_pos = 0;
uint32_t ENTRY = 0;
uint32_t PC_Appli = 0;

void reset_text_image()
{
    cur_section = TEXT_SECTION{};
    scan_pos = 0;
    ENTRY = 0;
    PC_Appli = 0;
}

namespace {

using kbx::names::FilePtr;

constexpr int kMaxSections = 32;
constexpr int kMaxScanLines = 16384;

// One piece of a line: at most 118 characters, the rest of a longer line
// comes as the next piece.
struct Line {
    char text[119];
    bool read(FILE *f) { return std::fgets(text, sizeof text, f) != nullptr; }
    bool has(const char *marker) const { return std::strstr(text, marker) != nullptr; }
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_name(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int32_t parse_signed(const char *s, char **rest)
{
    return static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(s, rest, 0)));
}

uint32_t parse_unsigned(const char *s, char **rest)
{
    return static_cast<uint32_t>(std::strtoull(s, rest, 0));
}

// Copies the blank-delimited name that starts after `after` (up to size - 1
// characters kept) and returns where the name ends.
char *take_name(char *after, char *name, std::size_t size)
{
    while (is_blank(*after))
        ++after;
    std::size_t n = 0;
    for (; !ends_name(after[n]); ++n)
        if (n + 1 < size)
            name[n] = after[n];
    name[n < size ? n : size - 1] = '\0';
    return after + n;
}

bool is_data_line(const Line &line) { return line.text[0] != '>' && std::strlen(line.text) >= 12 && line.text[11] == '0'; }

bool is_directive_line(const Line &line)
{
    if (line.has(".start"))
        return false;
    if (!line.has(".sect") && !line.has(".brstart") && !line.has(".text") && !line.has(".data"))
        return false;
    const char *word = std::strstr(line.text, "directive");
    return word != nullptr && word - line.text < 13;
}

void read_entry(const char *marker)
{
    // the number starts one separator after "ENTRY"
    const std::size_t len = std::strlen(marker);
    ENTRY = parse_unsigned(marker + (len < 11 ? len : 11), nullptr);
}

}  // namespace

extern "C" MSGS next_section(const char *path)
{
    FilePtr f = kbx::names::open(path, "r");
    if (!f || std::fseek(f.get(), scan_pos, SEEK_SET) != 0)
        return CANT_OPEN_FILE;
    Line line;
    for (int counted = 0; counted < kMaxScanLines;) {
        if (!line.read(f.get()))
            return NO_END_MARKER;
        if (line.has(">>>> END KBX"))
            return END_OF_IMAGE;
        if (const char *entry = std::strstr(line.text, ">>>> ENTRY"))
            read_entry(entry);
        if (char *sect = std::strstr(line.text, ">>>> sect")) {
            scan_pos = std::ftell(f.get());
            char *rest = take_name(sect + 9, cur_section.name, sizeof cur_section.name);
            cur_section.start = parse_signed(rest, &rest);
            cur_section.end = parse_signed(rest, &rest);
            return NO_ERR;
        }
        ++counted;
    }
    return NO_SECTION_FOUND;
}

extern "C" MSGS send_section(const char *path, TASK task, FILE *out)
{
    FilePtr f = kbx::names::open(path, "r");
    if (!f)
        return CANT_OPEN_FILE;
    bool selected = false;
    Line line;
    while (line.read(f.get())) {
        if (line.text[0] == '>') {
            if (line.has("END KBX"))
                break;
        } else if (is_data_line(line)) {
            if (!selected)
                continue;
            char *rest = nullptr;
            const uint32_t address = parse_unsigned(line.text, &rest);
            const uint32_t word = parse_unsigned(rest, nullptr);
            const MSGS s = load_word(word, address, task, "", out);
            if (s != NO_ERR)
                return s;
        } else if (is_directive_line(line)) {
            // a plain substring test: .text is selected by a directive for .text2 as well
            selected = line.has(cur_section.name);
        }
    }
    return NO_ERR;
}

extern "C" MSGS read_text_symbols(const char *path)
{
    FilePtr f = kbx::names::open(path, "r");
    if (!f)
        return CANT_OPEN_FILE;
    Line line;
    for (int n = 0; n < kMaxScanLines && line.read(f.get()); ++n) {
        if (line.has("END KBX"))
            break;
        char *ref = std::strstr(line.text, ">>>> ref");
        if (!ref)
            continue;
        char name[sizeof line.text];
        char *rest = take_name(ref + 8, name, sizeof name);
        if (name[0] == '\0')
            continue;  // a marker without a name defines nothing
        const int32_t value = parse_signed(rest, &rest);
        const int32_t t = parse_signed(rest, &rest);
        const int32_t c = parse_signed(rest, &rest);
        const char type = static_cast<char>(t >= 2 && t <= 5 ? t : 1);
        const char sclass = static_cast<char>(c == 1 ? 2 : c == 2 ? 3 : 1);
        MSGS s = add_label(name, value, type, sclass);
        if (s == SYM_MULTIPLY_DEFINED)
            s = set_label(name, value, type, sclass);  // the later definition wins
        if (s != NO_ERR)
            return s;
    }
    return NO_ERR;
}

namespace {

MSGS send_sections(const char *path, TASK task, FILE *out)
{
    scan_pos = 0;
    for (int n = 0; n < kMaxSections; ++n) {
        MSGS s = next_section(path);
        if (s == END_OF_IMAGE)
            break;
        if (s == NO_END_MARKER)
            return KBX3A_FORMAT_ERR;
        if (s != NO_ERR)
            return s;
        if (n == 0 && (task == TASK_BOOT || task == TASK_TO_HEX)) {
            s = boot_header(task, ENTRY, out, "Dummy Section size");
            if (s != NO_ERR)
                return s;
        }
        const uint32_t size = static_cast<uint32_t>(cur_section.end) - static_cast<uint32_t>(cur_section.start);
        if (size == 0)
            continue;
        if (task != TASK_LOAD) {
            char label[sizeof cur_section.name + 20];
            std::snprintf(label, sizeof label, "Start Address '%s'", cur_section.name);
            s = load_word(size, 0, task, "Section Size", out);
            if (s == NO_ERR)
                s = load_word(static_cast<uint32_t>(cur_section.start), 0, task, label, out);
            if (s != NO_ERR)
                return s;
        }
        s = send_section(path, task, out);
        if (s != NO_ERR)
            return s;
    }
    if (task != TASK_LOAD)
        return load_word(0, 0, task, "Terminate Load", out);
    return set_entry_point(ENTRY);
}

}  // namespace

extern "C" MSGS Load_Text_Image(const char *path, TASK task)
{
    {
        FilePtr f = kbx::names::open(path, "r");
        if (!f)
            return CANT_OPEN_FILE;
        char first[20] = "";
        if (!std::fgets(first, sizeof first, f.get()))
            first[0] = '\0';
        if (std::strncmp(first, ">>>> KBX3A V7x", 14) != 0)
            return KBX3A_FORMAT_ERR;
    }
    if (task == TASK_SYMBOLS)
        return read_text_symbols(path);

    FilePtr out;
    if (task == TASK_TO_HEX) {
        const std::string hex = kbx::names::replace_after_first_dot(path, "hex");
        // an image whose name already ends in .hex would be replaced by its own conversion
        if (kbx::names::same_file_ignoring_case(hex, path))
            return KBX_TO_HEX_FAILED;
        out = kbx::names::create(hex, "w");
        if (!out)
            return KBX_TO_HEX_FAILED;
        std::fputs("FILE2HEX\n", out.get());
    }
    MSGS s = send_sections(path, task, out.get());
    // the sink reports success for every line it writes: a lost line shows here
    if (!kbx::names::close_written(out) && s == NO_ERR)
        s = KBX_TO_HEX_FAILED;
    return s;
}
