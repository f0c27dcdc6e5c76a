// The text image reader on any bytes: conversion to a hex boot stream, the
// symbols, and conversion to COFF (the labels read first, as `kbx convert
// --to coff` does), whose output is then read back. Statuses are answers,
// not findings; only what the sanitizers and libFuzzer see counts.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz_workdir.h"
#include "kbxhost.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    kbx::fuzz::keep_artifacts_here(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kbx::fuzz::Workdir::Scope scope(kbx::fuzz::Workdir::get());
    kbx_reset_state();
    kbx::fuzz::write_input("in.KBX", data, size);

    // statuses ignored here and below: every one is a valid answer to bad input
    Load_File("in.KBX", TASK_TO_HEX);
    Load_File("in.KBX", TASK_SYMBOLS);
    Load_File("in.KBX", TASK_TO_COFF);
    if (std::filesystem::exists("in.out")) Load_File("in.out", TASK_SYMBOLS);
    return 0;
}
