// The loader's internal readers and writers, shared by the loader's own files
// (and reached by its tests). Not part of the public header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "kbx/loader.h"
#include "kbxhost.h"

// ---- load word sink and boot header (load_sink.cpp) ----
MSGS load_word(uint32_t word, uint32_t address, TASK task, const char *label, FILE *out);
MSGS boot_header(TASK task, uint32_t entry, FILE *out, const char *size_label);
// The start of every boot over the port: the reset test, then the two bytes
// of the boot loader's bus width. 10 or the failed reset test's status.
MSGS begin_boot();
// The loaded image's entry point into the context's PC slot and PC_Appli.
MSGS set_entry_point(uint32_t entry);

// ---- COFF reader (coff_reader.cpp) ----
MSGS Load_Coff_File(const char *path, TASK task);
MSGS coff_section_data(uint32_t address, uint32_t count, FILE *in, TASK task, int record_mode,
                       FILE *out);
// Decides on the 18-byte symbol record just read from `in`; may read its
// auxiliary record and then advances *index past it.
MSGS coff_symbol(FILE *in, const uint8_t record[18], uint32_t *index);

struct COFF_LINE {
    uint32_t address;  // or the function's symbol index when line is 0
    uint32_t line;
};
constexpr int kCoffLineEntries = 512;  // indices 1..511 in use
extern COFF_LINE line_table[kCoffLineEntries];
extern int32_t line_count;

// ---- hex boot-stream file (hex_file.cpp) ----
MSGS Load_Hex_File(const char *path, int mode);

// ---- COFF writer (coff_writer.cpp) ----
struct COFF_SECTION_ENTRY {
    int32_t start;
    int32_t end;
    int32_t size;
    char name[17];
};
constexpr int kSectionListEntries = 32;
extern COFF_SECTION_ENTRY section_list[kSectionListEntries];
extern int32_t section_count;

MSGS scan_text_sections(const char *path);

// ---- each file's state back to program load, for kbx::loader::reset_state ----
void reset_symbol_table();
void reset_text_image();
void reset_coff_reader();
void reset_coff_writer();

// ---- names and paths (file_names.cpp) ----
namespace kbx::names {

// The file-name part of a path: what follows its last '/'.
std::string base_name(const std::string &path);

// The name as given when a file of that name exists; otherwise the first
// entry (in sorted order) of its directory whose name matches the file-name
// part case-insensitively; otherwise the name unchanged. Drives both opening
// and the existence tests, so `kbxtrm.kbx` finds `KBXTRM.KBX`.
std::string resolve(const std::string &path);

// Whether `resolve(path)` names an existing regular file.
bool exists(const std::string &path);

// Replaces everything after the first '.' of the file-name part by `ext`
// (which carries no dot); a file-name part without '.' gets "." + ext.
std::string replace_after_first_dot(const std::string &path, const std::string &ext);

// Whether the file-name part contains a '.'.
bool has_dot(const std::string &path);

// Upper-cases the file-name part only (directories keep their case).
std::string upper_base(const std::string &path);

// Same file, letter case ignored in the file-name part.
bool same_file_ignoring_case(const std::string &a, const std::string &b);

struct FileCloser {
    void operator()(FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Opens `resolve(path)` with the fopen mode; null when it cannot be opened.
FilePtr open(const std::string &path, const char *mode);

// Deletes the file `resolve(path)` names, if any, and creates `path` afresh.
FilePtr create(const std::string &path, const char *mode);

// Closes a file that was written; false when some of what was written did not
// reach it (a full disk, say), which the per-word writes do not look at.
bool close_written(FilePtr &f);

}  // namespace kbx::names
