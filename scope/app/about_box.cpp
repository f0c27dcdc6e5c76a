/*
 * Fills the dialog with controls from its resource at construction.
 */
#include "about_box.h"

#include "dialog_builder.h"
#include "resources.h"

CAboutBox::CAboutBox(QWidget *parent) : QDialog(parent) { build_dialog(*this, res::about_box(), true); }
