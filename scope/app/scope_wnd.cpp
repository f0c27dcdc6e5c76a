#include "scope_wnd.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

const QColor kBackground(192, 192, 192);
constexpr int kBorder = 1;

}  // namespace

CScopeWnd::CScopeWnd(QWidget *parent) : QWidget(parent)
{
    // Painting covers every pixel; nothing for the toolkit to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_lines.reserve(600);
    m_runs.reserve(1200);
    m_rects.reserve(1200);
}

void CScopeWnd::Create(QWidget *parent, const QRect &outer)
{
    setParent(parent);
    setGeometry(outer);
    show();
}

QRect CScopeWnd::ClientRect() const { return QRect(0, 0, width() - 2 * kBorder, height() - 2 * kBorder); }

void CScopeWnd::Redraw() { repaint(); }

void CScopeWnd::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    DrawAll(p);
}

void CScopeWnd::DrawAll(QPainter &p)
{
    p.save();
    const QRect outer(0, 0, width(), height());
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRect(outer);
    p.translate(kBorder, kBorder);
    const QRect client = ClientRect();
    p.setClipRect(client);
    p.fillRect(client, kBackground);
    DrawGrid(p);
    if (m_pSamples) DrawTrace(p);
    p.restore();
}

void CScopeWnd::DrawGrid(QPainter &p)
{
    grid_lines(*this, m_lines);
    PaintLines(p, palette().color(QPalette::Dark));  // the button-shadow colour
}

void CScopeWnd::DrawTrace(QPainter &p)
{
    trace_lines(*this, m_lines);
    PaintLines(p, m_traceColor);
}

// The pixels a one-pixel pen paints from each start point up to, and without,
// its end point: exact runs, filled without antialiasing.
void CScopeWnd::PaintLines(QPainter &p, const QColor &colour)
{
    m_runs.clear();
    for (const ScopeLine &l : m_lines) rasterize(l, m_runs);
    m_rects.clear();
    for (const PixelRun &r : m_runs) m_rects.emplace_back(r.x, r.y, r.w, r.h);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRects(m_rects.data(), static_cast<int>(m_rects.size()));
}

QPoint CScopeWnd::ClientPos(const QMouseEvent *e) const
{
    return e->position().toPoint() - QPoint(kBorder, kBorder);
}

// The toolkit keeps sending moves to the window that took the press until
// the button is released, also from outside it: that is the mouse capture.
void CScopeWnd::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = ClientPos(e);
    DragPress(pos.x(), pos.y());
}

void CScopeWnd::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pos = ClientPos(e);
    DragMove(pos.x(), pos.y());
}

void CScopeWnd::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) DragRelease();
}
