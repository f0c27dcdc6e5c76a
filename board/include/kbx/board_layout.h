// Where the simulated board's programs live in target memory, and how the
// board recognises them. The kernel image (images/V7X.KBX) and the scope
// image (images/KBXTRM.KBX) are written to match; a test checks that they do.
#pragma once

#include <cstdint>

namespace kbx::sim {

// A program is recognised by the word at its entry point when it starts:
// after a boot for the kernel, after a run command for an application.
constexpr uint32_t kKernelSignature = 0x4B425831;  // "KBX1"
constexpr uint32_t kScopeSignature = 0x4B425832;  // "KBX2"

// Resident kernel. The five kernel symbols hold the library's defaults.
constexpr uint32_t kKernelEntry = 0x809F40;  // code 0x809F40..0x809F7F
constexpr uint32_t kContextBlock = 0x809F80;  // 39 words, 0x809F80..0x809FA6
constexpr uint32_t kKernelIdle = 0x809F41;  // PC of the kernel's idle loop, in the context at boot
constexpr uint32_t kSizeLoc = 0x809FFE;  // SIZELOC: width code, SIZELOC + 1: step
constexpr uint32_t kVectLoc = 0x809FC1;  // VECTLOC: seven vector slots, read-back word at + 7
constexpr uint32_t kDasmBgn = 0x809800;  // DASMBGN
constexpr uint32_t kStepLoc = 0x809FC3;  // STEPLOC: the INT2 vector slot, harmless to step
constexpr uint32_t kStackDefault = 0x809EFF;  // SP_DFLT

// Target scope program: code below the mailbox at 0x809900.
constexpr uint32_t kScopeEntry = 0x809800;  // code 0x809800..0x8098FF

}  // namespace kbx::sim
