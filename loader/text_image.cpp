// The text image reader. The file is read into memory once per load and every
// rule looks at it in the pieces in which the format reads it: at most 118
// characters, the rest of a longer line coming as the next piece. The data
// lines are indexed once, so sending a section costs that section's lines,
// whatever the number of sections.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kbx/output_file.h"
#include "kbx/status_layer.h"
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

using kbx::status::set_detail;

namespace kbx::loader {

namespace {

constexpr int kMaxSections = 32;
// A scan that meets this many lines in a row that are neither a section
// header nor a data line is reading no text image at all.
constexpr int kMaxLinesWithoutText = 16384;

const TextImage *g_held = nullptr;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_name(char c) { return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int32_t parse_signed(const char *s, char **rest)
{
    return static_cast<int32_t>(static_cast<uint32_t>(std::strtoll(s, rest, 0)));
}

uint32_t parse_unsigned(const char *s, char **rest) { return static_cast<uint32_t>(std::strtoull(s, rest, 0)); }

// Copies the blank-delimited name that starts after `after` (up to size - 1
// characters kept) and returns where the name ends.
char *take_name(char *after, char *name, std::size_t size)
{
    while (is_blank(*after)) ++after;
    std::size_t n = 0;
    for (; !ends_name(after[n]); ++n)
        if (n + 1 < size) name[n] = after[n];
    name[n < size ? n : size - 1] = '\0';
    return after + n;
}

bool is_directive_line(const Line &line)
{
    if (line.has(".start")) return false;
    if (!line.has(".sect") && !line.has(".brstart") && !line.has(".text") && !line.has(".data")) return false;
    const char *word = std::strstr(line.text, "directive");
    return word != nullptr && word - line.text < 13;
}

void read_entry(const char *marker)
{
    // the number starts one separator after "ENTRY"
    const std::size_t len = std::strlen(marker);
    ENTRY = parse_unsigned(marker + (len < 11 ? len : 11), nullptr);
}

// A character that may stand inside a section name: a name found with one of
// these beside it is part of a longer name.
bool in_name(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$';
}

}  // namespace

bool is_data_line(const Line &line)
{
    return line.text[0] != '>' && std::strlen(line.text) >= 12 && line.text[11] == '0';
}

bool selects(const char *directive, const char *name)
{
    const std::size_t n = std::strlen(name);
    if (n == 0) return false;
    for (const char *at = std::strstr(directive, name); at; at = std::strstr(at + 1, name)) {
        const bool starts = at == directive || !in_name(at[-1]);
        if (starts && !in_name(at[n])) return true;
    }
    return false;
}

bool TextImage::load(const std::string &path)
{
    path_ = path;
    bytes_.clear();
    indexed_ = false;
    words_.clear();
    directives_.clear();
    const names::FilePtr f = names::open(path, "rb");
    if (!f) return false;
    char block[1 << 16];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f.get())) > 0;) bytes_.append(block, n);
    if (std::ferror(f.get())) {
        errno = EIO;
        return false;
    }
    return true;
}

bool TextImage::piece(std::size_t &offset, Line &line) const
{
    if (offset >= bytes_.size()) return false;
    const std::size_t left = std::min(bytes_.size() - offset, sizeof line.text - 1);
    const void *lf = std::memchr(bytes_.data() + offset, '\n', left);
    const std::size_t n =
        lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - (bytes_.data() + offset)) + 1 : left;
    std::memcpy(line.text, bytes_.data() + offset, n);
    line.text[n] = '\0';  // a NUL inside ends the piece for every test, as it would for fgets
    offset += n;
    return true;
}

std::size_t TextImage::line_at(std::size_t offset) const
{
    const auto end = bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(offset, bytes_.size()));
    return 1 + static_cast<std::size_t>(std::count(bytes_.begin(), end, '\n'));
}

std::size_t TextImage::lines() const
{
    const std::size_t feeds = static_cast<std::size_t>(std::count(bytes_.begin(), bytes_.end(), '\n'));
    return feeds + (!bytes_.empty() && bytes_.back() != '\n' ? 1 : 0);
}

bool TextImage::has_end_marker() const
{
    Line line;
    for (std::size_t at = 0; piece(at, line);)
        if (line.has(">>>> END KBX")) return true;
    return false;
}

void TextImage::index() const
{
    if (indexed_) return;
    indexed_ = true;
    Line line;
    for (std::size_t at = 0; piece(at, line);) {
        if (line.text[0] == '>') {
            if (line.has("END KBX")) break;  // where a data pass stops
        } else if (is_data_line(line)) {
            char *rest = nullptr;
            const uint32_t address = parse_unsigned(line.text, &rest);
            words_.push_back({address, parse_unsigned(rest, nullptr)});
            if (!directives_.empty()) directives_.back().last = words_.size();
        } else if (is_directive_line(line)) {
            directives_.push_back({line.text, words_.size(), words_.size()});
        }
    }
}

const std::vector<TextImage::Word> &TextImage::words() const
{
    index();
    return words_;
}

const std::vector<TextImage::Directive> &TextImage::directives() const
{
    index();
    return directives_;
}

ImageFor::ImageFor(const char *path)
{
    if (g_held && path && g_held->path() == path) {
        image_ = g_held;
        return;
    }
    own_ = std::make_unique<TextImage>();
    if (path && own_->load(path))
        image_ = own_.get();
    else
        set_detail("cannot open %s: %s", path ? path : "(no name)", std::strerror(errno));
}

HeldImage::HeldImage(const char *path)
{
    if (!path || !image_.load(path)) {
        set_detail("cannot open %s: %s", path ? path : "(no name)", std::strerror(errno));
        return;
    }
    previous_ = g_held;
    g_held = &image_;
    held_ = true;
}

HeldImage::~HeldImage()
{
    if (held_) g_held = previous_;
}

}  // namespace kbx::loader

using kbx::loader::Line;
using kbx::loader::TextImage;

extern "C" MSGS next_section(const char *path)
{
    const kbx::loader::ImageFor image(path);
    if (!image) return CANT_OPEN_FILE;
    if (scan_pos < 0) return CANT_OPEN_FILE;
    std::size_t at = static_cast<std::size_t>(scan_pos);
    std::size_t first = at;
    std::size_t last = at;
    Line line;
    for (int without_text = 0; without_text < kbx::loader::kMaxLinesWithoutText;) {
        last = at;
        if (!image->piece(at, line)) return NO_END_MARKER;
        if (line.has(">>>> END KBX")) return END_OF_IMAGE;
        if (const char *entry = std::strstr(line.text, ">>>> ENTRY")) kbx::loader::read_entry(entry);
        if (char *sect = std::strstr(line.text, ">>>> sect")) {
            scan_pos = static_cast<long>(at);
            char *rest = kbx::loader::take_name(sect + 9, cur_section.name, sizeof cur_section.name);
            cur_section.start = kbx::loader::parse_signed(rest, &rest);
            cur_section.end = kbx::loader::parse_signed(rest, &rest);
            return NO_ERR;
        }
        if (kbx::loader::is_data_line(line)) {
            without_text = 0;
            first = at;
        } else {
            ++without_text;
        }
    }
    set_detail("%s, lines %zu to %zu: %d lines with neither a section header nor a data line", image->path().c_str(),
               image->line_at(first), image->line_at(last), kbx::loader::kMaxLinesWithoutText);
    return NO_SECTION_FOUND;
}

extern "C" MSGS send_section(const char *path, TASK task, FILE *out)
{
    const kbx::loader::ImageFor image(path);
    if (!image) return CANT_OPEN_FILE;
    const std::vector<TextImage::Word> &words = image->words();
    for (const TextImage::Directive &d : image->directives()) {
        if (!kbx::loader::selects(d.text.c_str(), cur_section.name)) continue;
        const MSGS s = load_words(words.data() + d.first, d.last - d.first, task, out);
        if (s != NO_ERR) return s;
    }
    return NO_ERR;
}

extern "C" MSGS read_text_symbols(const char *path)
{
    const kbx::loader::ImageFor image(path);
    if (!image) return CANT_OPEN_FILE;
    Line line;
    for (std::size_t at = 0, start = 0; image->piece(at, line); start = at) {
        if (line.has("END KBX")) break;
        char *ref = std::strstr(line.text, ">>>> ref");
        if (!ref) continue;
        char name[sizeof line.text];
        char *rest = kbx::loader::take_name(ref + 8, name, sizeof name);
        if (name[0] == '\0') continue;  // a marker without a name defines nothing
        const int32_t value = kbx::loader::parse_signed(rest, &rest);
        const int32_t t = kbx::loader::parse_signed(rest, &rest);
        const int32_t c = kbx::loader::parse_signed(rest, &rest);
        const char type = static_cast<char>(t >= 2 && t <= 5 ? t : 1);
        const char sclass = static_cast<char>(c == 1 ? 2 : c == 2 ? 3 : 1);
        MSGS s = add_label(name, value, type, sclass);
        if (s == SYM_MULTIPLY_DEFINED) s = set_label(name, value, type, sclass);  // the later definition wins
        if (s != NO_ERR) {
            set_detail("%s, line %zu: no room for the symbol %s", image->path().c_str(), image->line_at(start), name);
            return s;
        }
    }
    return NO_ERR;
}

namespace {

MSGS send_sections(const char *path, TASK task, FILE *out)
{
    scan_pos = 0;
    for (int n = 0; n < kbx::loader::kMaxSections; ++n) {
        MSGS s = next_section(path);
        if (s == END_OF_IMAGE) break;
        if (s == NO_END_MARKER) return KBX3A_FORMAT_ERR;
        if (s != NO_ERR) return s;
        if (n == 0 && (task == TASK_BOOT || task == TASK_TO_HEX)) {
            s = boot_header(task, ENTRY, out, "Dummy Section size");
            if (s != NO_ERR) return s;
        }
        const uint32_t size = static_cast<uint32_t>(cur_section.end) - static_cast<uint32_t>(cur_section.start);
        if (size == 0) continue;
        if (task != TASK_LOAD) {
            char label[sizeof cur_section.name + 20];
            std::snprintf(label, sizeof label, "Start Address '%s'", cur_section.name);
            s = load_word(size, 0, task, "Section Size", out);
            if (s == NO_ERR) s = load_word(static_cast<uint32_t>(cur_section.start), 0, task, label, out);
            if (s != NO_ERR) return s;
        }
        s = send_section(path, task, out);
        if (s != NO_ERR) return s;
    }
    if (task != TASK_LOAD) return load_word(0, 0, task, "Terminate Load", out);
    return set_entry_point(ENTRY);
}

bool has_first_line(const TextImage &image)
{
    // only the first 19 characters of the line are read for the test
    Line line;
    std::size_t at = 0;
    if (!image.piece(at, line)) return false;
    line.text[19] = '\0';
    return std::strncmp(line.text, ">>>> KBX3A V7x", 14) == 0;
}

}  // namespace

extern "C" MSGS Load_Text_Image(const char *path, TASK task)
{
    kbx::status::clear_detail();
    const kbx::loader::HeldImage held(path);
    if (!held.ok()) return CANT_OPEN_FILE;
    const TextImage &image = held.image();
    if (!has_first_line(image)) {
        set_detail("%s, line 1: not a text image (its first line begins with '>>>> KBX3A V7x')", path);
        return KBX3A_FORMAT_ERR;
    }
    if (task == TASK_SYMBOLS) return read_text_symbols(path);
    // a cut image would be sent or written only in part
    if (!image.has_end_marker()) {
        set_detail("%s: no '>>>> END KBX' line; the image ends at line %zu", path, image.lines());
        return KBX3A_FORMAT_ERR;
    }

    kbx::OutputFile out;
    if (task == TASK_TO_HEX) {
        const std::string hex = kbx::names::replace_extension(path, "hex");
        // an image whose name already ends in .hex would be replaced by its own conversion
        if (kbx::loader::replaces_input(hex, path, "the image") || !kbx::loader::open_output(out, hex))
            return KBX_TO_HEX_FAILED;
        std::fputs("FILE2HEX\n", out.get());
    }
    const MSGS s = send_sections(path, task, out.get());
    if (s != NO_ERR || task != TASK_TO_HEX) return s;  // a failed conversion leaves no file, and an older one as it was
    return kbx::loader::commit_output(out) ? NO_ERR : KBX_TO_HEX_FAILED;
}
