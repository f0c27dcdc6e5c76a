// The scope application's board side, free of any window toolkit: the AIC
// settings, the mailbox exchange with the target scope program and start-up.
// Shared by the window program, the kbx tool and the tests.
#pragma once

#include <cstdint>

#include "kbxhost.h"

// ---- analog interface settings (aic_settings.cpp) ----
struct AIC_SETTINGS {
    int32_t TA;
    int32_t TB;
    int32_t RA;
    int32_t RB;
    int32_t Control;
    int32_t TimerPeriod;

    void SetDefaults();
    uint32_t PrimaryWord();    // clamps TA, RA into the record
    uint32_t SecondaryWord();  // clamps TB, RB into the record
    int Gain() const;
    void SetGain(int gain);
    int Loopback() const;
    void SetLoopback(int flag);
    double SampleRate() const;
};

extern AIC_SETTINGS AIC_CFG;

// ---- failure reports (report.cpp) ----
// The one way failures reach the user: the window program binds a message
// box, the tool stderr, tests a recorder. The text is Error_Strg(status),
// never null ("" for a code without text). Unbound (or bound to nullptr),
// reports go to stderr.
using ReportFn = void (*)(void *ctx, MSGS status, const char *text);
void set_reporter(ReportFn fn, void *ctx);
void report_status(MSGS status);

// ---- target scope exchange (scope_exchange.cpp) ----
// Mailbox and sample buffer of the target scope program.
constexpr uint32_t kMailboxStatus = 0x809900;
constexpr uint32_t kMailboxAck = 0x809901;
constexpr uint32_t kMailboxAic1 = 0x809902;
constexpr uint32_t kMailboxAic2 = 0x809903;
constexpr uint32_t kMailboxControl = 0x809904;
constexpr uint32_t kMailboxAicSync = 0x809905;
constexpr uint32_t kSampleBuffer = 0x809A00;
constexpr uint32_t kTimer0Period = 0x808028;
constexpr uint32_t kTimer0Counter = 0x808024;
constexpr uint32_t kTimer1Period = 0x808038;
constexpr uint32_t kTimer1Counter = 0x808034;

// Both operations first strobe HPSTB and wait for HPACK, at most this many
// polls; a board that stays silent is reported as 179 with the reason in EXTMSG.
constexpr int kAttentionPolls = 16000;

// 0: a buffer was copied; -1: a transfer failed (reported); else the status
// word as read.
int Poll_Capture(int16_t *buffer, int count);
void Send_Settings();

// The mailbox status word alone: the attention handshake, then one read;
// nothing is reported. Poll_Capture answers 0 both for a copied buffer and
// for a status word of 0, so a caller that must know a buffer came asks
// first: a status of 1, which only the host takes back, makes the next poll
// copy.
MSGS read_capture_status(uint32_t *status);

// ---- start-up (start_scope.cpp) ----
// Brings up the kernel, loads KBXTRM.KBX and runs it; reports a failure once.
bool Start_Scope();
