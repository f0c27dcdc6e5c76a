// The About box: icon, version text and OK.
#pragma once

#include <QDialog>

class CAboutBox : public QDialog {
public:
    explicit CAboutBox(QWidget *parent = nullptr);
};
