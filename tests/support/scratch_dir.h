// A fresh directory per test, entered for the test's duration. CTest runs the
// cases of one executable in parallel, each in its own process, so file tests
// must never share a folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kbx::test {

class ScratchDir {
public:
    ScratchDir()
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "scratch-";
        name += info ? std::string(info->test_suite_name()) + "." + info->name() : "anon";
        for (char &c : name)
            if (c == '/') c = '_';
        old_ = std::filesystem::current_path();
        path_ = old_ / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        std::filesystem::current_path(path_);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path old_;
    std::filesystem::path path_;
};

}  // namespace kbx::test
