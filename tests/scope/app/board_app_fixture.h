// The whole program on the simulated board: the images in a scratch folder,
// the board on a clock the test drives, the application started for real.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "kbx/sim_board.h"
#include "kbxhost.h"
#include "main_frame.h"
#include "tramik_app.h"
#include "tramik_view.h"
#include "app_fixture.h"
#include "support/installed_board.h"

namespace kbx::test {

class BoardAppFixture : public AppFixture {
protected:
    void SetUp() override
    {
        reset_scope_state();
        AppFixture::SetUp();
    }
    void TearDown() override
    {
        app().ExitInstance();  // resets the board, which must still be there
        kbx_set_port_io(nullptr);
        reset_scope_state();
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
