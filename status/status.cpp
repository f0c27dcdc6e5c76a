/*
 * Translates status codes into texts and holds the two message buffers that go with them.
 * Error_Strg sends the two composed codes to EXTMSG and looks the others up in a constant table,
 * with one fallback text for codes the table lacks. The failure detail travels separately: layers
 * above clear it at the start of an operation and fill it where the failure happens, and the C
 * interface hands it out. Both buffers are single, process-wide and unlocked, and callers get
 * pointers into them, so a later operation can change a text that was already returned.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "kbx/status.h"
#include "kbx/status_layer.h"

extern "C" {
// Zeroed at load, so Error_Strg(EXTMSG_FAIL) yields an empty string, not NULL, until something has
// been composed. The definition sits in extern "C" to match the declaration that C callers link
// against.
char EXTMSG[KBX_EXTMSG_SIZE] = {};
}

namespace {
// Holds at most 511 characters and the terminator; set_detail cuts off what is longer.
char g_detail[512] = {};
}

namespace {

// One text per code or range of codes. The code space is shared with the
// kit's assembler and debugger, so their texts stay here too: a code means
// the same thing in every tool.
struct Text {
    // Both ends are inclusive: {98, 101} serves 98, 99, 100 and 101 with one text.
    int32_t first;
    int32_t last;
    // A row with nullptr is not the same as a missing row: code 8 has a row and gives NULL, code 9
    // has none and gives "Unknown Error".
    const char *text;  // nullptr: the code has no text at all
};

// The ranges do not overlap, so the first match is the sole match and the order of rows does not
// affect the result. Keep it so when adding a code, because a row placed behind a range that
// already covers it would not be reached. Codes that callers may see can lie in the gaps:
// END_OF_IMAGE (125) and INTERLOCK_TIMEOUT (171) get the fallback text.
constexpr Text k_texts[] = {
    {1, 4, nullptr},
    {5, 5, "PATCH is under contruction"},
    {6, 6, "No valid characters in line"},
    {7, 7, "No code found at this line"},
    {8, 8, nullptr},
    {10, 10, nullptr},
    {11, 11, "Unspecified WARNING - No message available"},
    {12, 12, "Unspecified ERROR - No message available"},
    {18, 18, "FATAL: Too many errors"},
    {19, 19, "FATAL ERROR has occured"},
    {20, 20, "FATAL ERROR opcode or operand convert failure"},
    {21, 21, "WARNING - converted value may not be correct"},
    {22, 22, "CAUTION: .ref .def and .global are ignored by KBX3A"},
    {23, 23, "WARNING - Operand is not 8 bit immediate"},
    {24, 24, "WARNING - Operand is not 16 bit immediate"},
    {25, 25, "WARNING - Operand is not 24 bit immediate"},
    {26, 26, "WARNING - Immediate operand assumed"},
    {27, 27, "WARNING - Register operand assumed"},
    {28, 28, "Application timout has occured"},
    {29, 29, "Application aborted"},
    {31, 31, "No operand found"},
    {32, 32, "Unknown opcode"},
    {33, 33, "Improper use of Integer Register field"},
    {34, 34, "Invalid operation - Use LDI"},
    {35, 35, "Invalid operation - STIK (store immediate)"},
    {36, 36, "Operand should evaluate to immediate"},
    {37, 37, "Illegal parallel operation"},
    {38, 38, "Illegal displacement"},
    {39, 39, "Illegal indirect operation"},
    {40, 40, "Illegal indirect IRX value"},
    {41, 41, "Illegal indirect increment value"},
    {42, 42, "Illegal indirect circular addressing"},
    {43, 43, "Bad modifier"},
    {44, 44, "Invalid, undefined or missing operand"},
    {45, 45, "Invalid combination of operands"},
    {46, 46, "Operand referencing or conversion has failed"},
    {47, 47, "Label format is not correct"},
    {48, 48, ".set directive not correctly specified"},
    {49, 49, "Symbol is multiply defined"},
    {50, 50, "IF modification within KBX3D not allowed"},
    {51, 51, "Breakpoint found"},
    {52, 52, "Missing '='"},
    {53, 53, "Too many operands"},
    {55, 55, "... is not defined"},
    {56, 56, "File not found"},
    {57, 57, "Can not open file"},
    {58, 58, "KBX3A file format error"},
    {59, 59, "COFF file format error"},
    {60, 60, "COFF file data error"},
    {61, 61, "System Error (out of memory)"},
    {62, 62, "Too many breakpoints"},
    {63, 63, "Memory access outside of mapped memory"},
    {64, 64, "BP not allowed 3 cycles after a delayed instruction"},
    {65, 65, "Breakpoint does not exist"},
    {66, 66, "Floating point overflow"},
    {67, 67, "Integer value expected"},
    {68, 68, "Target did not recognize HALT"},
    {69, 69, "Bad expression"},
    {70, 70, "Expression Analysis Error"},
    {71, 71, "Operand(s) are missing"},
    {72, 72, "Extra operand(s)"},
    {73, 73, "Bad operand"},
    {74, 74, "Unknown function - not implemented"},
    {75, 75, "Can not set breakpoint"},
    {76, 76, "User Halt before breakpoint found"},
    {77, 77, "Register R0-R7 expected"},
    {78, 78, "... is not allowed or invalid for this operation"},
    {79, 79, "Not a COFF/KBX file, no Magic Number found"},
    {80, 80, "COFF file 'Option Header' is corrupt"},
    {81, 81, "COFF file has too many sections for loader"},
    {82, 82, "HPI address is not valid memory"},
    {83, 83, "Host I/O xmit error, 0xC4 OR'd with IE?"},
    {84, 84, "Host I/O recv error, 0xC4 OR'd with IE?"},
    {85, 85, "Communication error, 0xC4 OR'd with IE?"},
    {86, 86, "Packet length too long"},
    {87, 87, "Initialization Error"},
    {88, 88, "SSTEP failed, INT2 used to resynch, use SF8/SF10 to step code"},
    {89, 89, "SSTEP failed, INT2 resynch failed, use SF8/SF10 to step code"},
    {90, 90, "WARNING: BP's set at RE and RS-1, RPTB will be corrupted"},
    {91, 91, "FATAL: Too many symbols defined"},
    {92, 92, "FATAL: Symbol string table is too long"},
    {93, 93, "WARNING: Illegal numeric function input"},
    {94, 94, "Symbol is not defined"},
    {95, 95, "Fixed Point COFF file"},
    {96, 96, "Floating Point COFF file"},
    {97, 97, ">>>>> FATAL ERROR: >> CAN NOT OPEN FILE"},
    {98, 101, "FILE/KBX/COFF/MEM to HEX convert failed"},
    {102, 104, "HEX/MEM/KBX to COFF convert failed"},
    {105, 105, "Windows not detected, Timeslice = OFF"},
    {106, 106, "Windows detected, Timeslice = ON"},
    {107, 107, "Caution Max File Length now exceeds 2048 words"},
    {108, 108, "Length > Max Length, Use MAXFLEN xxxx (do not use =)"},
    {109, 109, "Displacement greater than 16 bits"},
    {110, 110, "use:  .start \"sect_name\",start address"},
    {111, 111, "use:  .entry <entry_point>"},
    {112, 112, "use:  .data   ; Be sure to .start before use"},
    {113, 113, "use:  .text   ; Be sure to .start before use"},
    {114, 114, "section must have '.start' location before use"},
    {115, 115, "multiple section start - use a new name"},
    {116, 116, "use:  .sect \"sect_name\""},
    {117, 117, "Too many sections declared"},
    {118, 118, "use:   .end"},
    {119, 119, "  .set expressions must be pre-defined in pass1 or pass2"},
    {122, 122, "use:   .ifdef symbol"},
    {123, 123, "use:   .ifndef symbol"},
    {124, 124, "use:   .define symbol"},
    {129, 129, "use:   .word <expr>,..."},
    {130, 130, "use:   .float <expr>,..."},
    {131, 131, "use:   .int <expr>,..."},
    {132, 132, "use:   .long <expr>,..."},
    {133, 133, "use:   .byte <expr>,..."},
    {134, 134, "use:   .hword <expr>,..."},
    {135, 135, "use:   .ieee <expression>,..."},
    {136, 136, "use:  .sfloat  <expr>,... 4-1-11 format"},
    {137, 137, "use:  .float8  <expr>,... 4-1-3  format"},
    {138, 138, "use:  .float8  <expr>,... 8-1-7  format"},
    {139, 139, "use:  .psfloat <expr>,... 4-1-11 format"},
    {140, 140, "use:  .pfloat8 <expr>,... 4-1-3  format"},
    {141, 141, "use:  .pfloat8 <expr>,... 8-1-7  format"},
    {142, 142, "use:   .space <size_in_words>"},
    {143, 143, "use:   .fill <size_in_words>,<value>"},
    {144, 144, "unknown directive error"},
    {145, 145, "use:   .if <expression>"},
    {146, 146, "use:   .else"},
    {147, 147, "use:   .endif"},
    {148, 148, "(WARN?) d_nocode warning"},
    {149, 149, "Nesting too deep, invalid or has no match"},
    {150, 150, "use:  .align  ; align to next 32 word boundary"},
    {151, 151, "usage  .bitrev <size> ; align to valid address for 'size' table"},
    {153, 153, "use:   .qxx <expression>,..."},
    {154, 154, "Copy (include) file error"},
    {155, 155, "Include file error"},
    {156, 156, "FATAL: Include nesting is too deep"},
    {157, 158, "String conversion error"},
    {159, 159, "Double float convert error"},
    {160, 160, "use: .loop  16  ; Repeat .loop/.endloop maximum is 1024"},
    {161, 161, "use: .endloop   ; end .loop code"},
    {165, 165, "Disabled function"},
    {166, 166, "CAUTION: KBX3A source code is not COFF compatible"},
    {167, 167, "  math() input or output has generated an error"},
    {168, 168, "Syntax error"},
    {169, 169, "Unbalanced () parenthesis"},
    {170, 170, "No expression present"},
    {172, 172, "Reset failure"},
    {173, 173, "File name is too long"},
    {174, 174, "Cannot Boot 0x809800-0x809801"},
    {176, 176, "MSDOS file"},
    {177, 177, "UNIX file"},
    {178, 178, "Write verify error"},
};

// The fallback for gaps in the table. It is an ordinary string, so unlike the NULL rows it can be
// printed without a check.
constexpr const char *k_unknown = "Unknown Error";

}  // namespace

// Callers must be ready for NULL, which the nullptr rows give for 1-4, 8 and NO_ERR. Example: 99
// passes the EXTMSG test, matches {98, 101} and returns the HEX conversion text; 125 matches no
// row and returns k_unknown.
extern "C" const char *Error_Strg(MSGS code)
{
    // Any int32_t may arrive here, not just the named codes. Zero and negative values lie below
    // the first row's 1, match nothing and end at the fallback.
    const auto value = static_cast<int32_t>(code);
    // composed at run time by the operation that returned the code
    if (value == EXTMSG_FAIL || value == EXTMSG_PASS) return EXTMSG;
    // A plain scan from the top; the table is short and texts are looked up for messages.
    for (const Text &t : k_texts)
        if (value >= t.first && value <= t.last) return t.text;
    return k_unknown;
}

// Gives the live buffer, never NULL: an empty string means no detail. A caller that wants to keep
// the text past the next operation has to copy it.
extern "C" const char *kbx_failure_detail(void) { return g_detail; }

namespace kbx::status {

// Ending the string at its first byte is enough, since readers stop there; the old characters
// behind it stay in memory.
void clear_detail() { g_detail[0] = '\0'; }

// Replaces the former detail rather than adding to it. The arguments must not point into g_detail,
// for instance through kbx_failure_detail(), because vsnprintf has no defined result when source
// and destination overlap. Text from a file or a user belongs behind a "%s", as a percent sign in
// the format itself would be read as a conversion.
void set_detail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The size limit keeps the write inside the buffer and leaves room for the terminator. The
    // return value is dropped, so a cut text is not reported.
    std::vsnprintf(g_detail, sizeof g_detail, format, args);
    va_end(args);
}

void reset_state()
{
    // Wipes the whole of EXTMSG, not just its first byte, so no tail of an earlier message remains
    // in the exported buffer.
    std::fill(std::begin(EXTMSG), std::end(EXTMSG), '\0');
    clear_detail();
}

}  // namespace kbx::status
