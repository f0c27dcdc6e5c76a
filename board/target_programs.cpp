// The target programs the simulated board can run under its kernel, found by
// the word at their entry point.
#include "fir_demo.h"
#include "scope_program.h"
#include "kbx/sim_board.h"

namespace kbx::sim {

std::unique_ptr<TargetProgram> make_program(uint32_t signature, const BoardConfig &config)
{
    SignalSpec signal, aux;
    std::string error;  // the settings were checked when the board was made
    if (!ScopeProgram::parse_inputs(config, signal, aux, error)) return nullptr;
    switch (signature) {
    case kScopeSignature: return std::make_unique<ScopeProgram>(signal, aux);
    case kFirSignature: return std::make_unique<FirDemo>(signal);  // AUX IN is the scope's, through the AIC
    default: return nullptr;
    }
}

bool check_program_settings(const BoardConfig &config, std::string &error)
{
    SignalSpec signal, aux;
    return ScopeProgram::parse_inputs(config, signal, aux, error);
}

}  // namespace kbx::sim
