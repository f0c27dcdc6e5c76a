// The whole program on the simulated board: the images in a scratch folder,
// the board on a clock the test drives, the application started for real.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "board/sim_board.h"
#include "kbxhost.h"
#include "scope/app/main_frame.h"
#include "scope/app/tramik_app.h"
#include "scope/app/tramik_view.h"
#include "tests/scope/app/app_fixture.h"
#include "tests/support/installed_board.h"
#include "tests/support/library_state.h"

namespace kbx::test {

class BoardAppFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        reset_library_state();
    }
    void TearDown() override
    {
        app().ExitInstance();  // resets the board, which must still be there
        kbx_set_port_io(nullptr);
        reset_library_state();
        AppFixture::TearDown();
    }

    static CTramikApp &app() { return *static_cast<CTramikApp *>(qApp); }

    void copy_images(bool kernel, bool scope)
    {
        const std::filesystem::path images(KBX_IMAGES_DIR);
        if (kernel) std::filesystem::copy_file(images / "V7X.KBX", dir_.path() / "V7X.KBX");
        if (scope) std::filesystem::copy_file(images / "KBXTRM.KBX", dir_.path() / "KBXTRM.KBX");
    }

    sim::Board &make_board(const std::string &settings)
    {
        board_ = install_board(settings, io_);
        return *board_;
    }

    // Images in place, board up, window open.
    bool start(const std::string &settings = "clock=manual")
    {
        copy_images(true, true);
        make_board(settings);
        app().m_fileToOpen.clear();
        return app().InitInstance();
    }

    CMainFrame &frame() { return *app().m_pMainWnd; }
    CTramikView &view() { return *frame().GetActiveView(); }

    std::unique_ptr<sim::Board> board_;
    kbx_port_io io_{};
};

}  // namespace kbx::test
