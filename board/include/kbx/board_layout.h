// Where the simulated board's programs live in target memory, and how the
// board recognises them. The kernel image (images/V7X.KBX), the scope image
// (images/KBXTRM.KBX) and the FIR demo (images/FIRDEMO.KBX) are written to
// match; tests check that they do.
#pragma once

#include <cstdint>

namespace kbx::sim {

// A program is recognised by the word at its entry point when it starts:
// after a boot for the kernel, after a run command for an application.
constexpr uint32_t kKernelSignature = 0x4B425831;  // "KBX1"
constexpr uint32_t kScopeSignature = 0x4B425832;  // "KBX2"
constexpr uint32_t kFirSignature = 0x4B425833;  // "KBX3"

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

// FIR demo (board/fir_demo.h). Its symbols in the image carry these values;
// hosts find the words by name, so moving one breaks them.
constexpr uint32_t kFirEntry = 0x809800;  // code 0x809800..0x80980F
constexpr uint32_t kFirTaps = 64;  // NTAPS
constexpr uint32_t kFirSamples = 512;  // NSAMPLE, one block
constexpr uint32_t kFirCoeffs = 0x809810;  // COEFFS: kFirTaps DSP floats, tap k applies to x[i-k]
constexpr uint32_t kFirGain = 0x809850;  // GAIN: DSP float, applied after the sum
constexpr uint32_t kFirFrame = 0x809851;  // FRAME: blocks completed since the start, wrapping
constexpr uint32_t kFirState = 0x809852;  // STATE: the bits below
constexpr uint32_t kFirInBuf = 0x809880;  // INBUF: kFirSamples int32, the block's input codes
constexpr uint32_t kFirOutBuf = 0x809A80;  // OUTBUF: kFirSamples int32, the block's output
// STATE bits. Running: set at the start, cleared by the kernel's halt or a
// single step (a reset stops the processor where it stands and leaves it).
// Saturated: at least one output of the last block was clipped to 32 bits.
constexpr uint32_t kFirStateRunning = 1u << 0;
constexpr uint32_t kFirStateSaturated = 1u << 1;

}  // namespace kbx::sim
