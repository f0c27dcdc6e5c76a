// The display window: graticule and the trace of the latest buffer, dragged
// with the left button. Knows nothing of the board; the view lends it the
// document's buffer and sets the trace colour.
#pragma once

#include <vector>

#include <QColor>
#include <QRect>
#include <QWidget>

#include "scope_geometry.h"

class QPainter;

class CScopeWnd : public QWidget, public ScopeState {
public:
    explicit CScopeWnd(QWidget *parent = nullptr);

    QColor m_traceColor{255, 255, 255};

    // Outer rectangle in the parent's coordinates; the client area lies inside
    // a one-pixel border.
    void Create(QWidget *parent, const QRect &outer);
    QRect ClientRect() const;

    // Draws at once: background, graticule, and the trace when a buffer is lent.
    void Redraw();

    // Everything Redraw shows, into any painter (the window, or an image).
    void DrawAll(QPainter &p);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void DrawGrid(QPainter &p);
    void DrawTrace(QPainter &p);
    void PaintLines(QPainter &p, const QColor &colour);
    QPoint ClientPos(const QMouseEvent *e) const;

    // Reused from one redraw to the next: twenty redraws a second allocate nothing.
    std::vector<ScopeLine> m_lines;
    std::vector<PixelRun> m_runs;
    std::vector<QRect> m_rects;
};
