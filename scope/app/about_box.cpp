#include "scope/app/about_box.h"

#include "scope/app/dialog_builder.h"
#include "scope/app/resources.h"

CAboutBox::CAboutBox(QWidget *parent) : QDialog(parent) { build_dialog(*this, res::about_box(), true); }
