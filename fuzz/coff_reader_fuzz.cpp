// The COFF reader on any bytes: conversion to a hex boot stream, then the
// symbols. Statuses are answers, not findings.
#include <cstddef>
#include <cstdint>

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
    kbx::fuzz::write_input("in.out", data, size);

    // statuses ignored: every one is a valid answer to bad input
    Load_File("in.out", TASK_TO_HEX);
    Load_File("in.out", TASK_SYMBOLS);
    return 0;
}
