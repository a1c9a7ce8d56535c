/*
 * Draws single-colour line icons from a table of SVG fragments. svgFor wraps a named fragment in a
 * 24-unit SVG root whose stroke placeholder is replaced by a colour. appPixmap renders that SVG
 * once into a pixmap at twice the pixel density, and appIcon wraps a 24-pixel pixmap in a QIcon.
 * themedIcon instead uses an icon engine that reads the application palette on every paint, so its
 * colour follows theme changes. A name missing from the table yields an SVG with no shapes, which
 * paints nothing.
 */
#include "ui/AppIcons.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>

namespace quillora {
namespace {

// 24x24 strokes; "C" is replaced by the colour.
const QHash<QString, QByteArray>& shapes()
{
    // Built once on first use (thread-safe function-local static). The fragments carry only
    // shapes; stroke, fill and line style come from the root element that svgFor adds.
    static const QHash<QString, QByteArray> table{
        {QStringLiteral("lock"), R"(<rect x="5" y="10" width="14" height="11" rx="2"/><path d="M8 10V7a4 4 0 0 1 8 0v3"/><path d="M12 14v3"/>)"},
        {QStringLiteral("unlock"), R"(<rect x="5" y="10" width="14" height="11" rx="2"/><path d="M8 10V7a4 4 0 0 1 7.5-2"/><path d="M12 14v3"/>)"},
        {QStringLiteral("folder"), R"(<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>)"},
        {QStringLiteral("eye"), R"(<path d="M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>)"},
        {QStringLiteral("download"), R"(<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>)"},
        {QStringLiteral("pin"), R"(<path d="M12 21s-6-6.5-6-11a6 6 0 0 1 12 0c0 4.5-6 11-6 11z"/><circle cx="12" cy="10" r="2.2"/>)"},
        {QStringLiteral("edit"), R"(<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13 7l4 4"/>)"},
        {QStringLiteral("gear"), R"(<path d="M4 7h9M17 7h3M4 17h3M11 17h9"/><circle cx="15" cy="7" r="2"/><circle cx="9" cy="17" r="2"/>)"},
        {QStringLiteral("sun"), R"(<circle cx="12" cy="12" r="4"/><path d="M12 2v2.5M12 19.5V22M2 12h2.5M19.5 12H22M4.9 4.9l1.8 1.8M17.3 17.3l1.8 1.8M4.9 19.1l1.8-1.8M17.3 6.7l1.8-1.8"/>)"},
        {QStringLiteral("moon"), R"(<path d="M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z"/>)"},
        {QStringLiteral("info"), R"(<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.5"/>)"},
        {QStringLiteral("sync"), R"(<path d="M20 11a8 8 0 0 0-14.5-4.5M4 13a8 8 0 0 0 14.5 4.5"/><path d="M5 3v4h4M19 21v-4h-4"/>)"},
        {QStringLiteral("back"), R"(<path d="M19 12H5M11 6l-6 6 6 6"/>)"},
        {QStringLiteral("capsule"), R"(<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M3 7l9 6 9-6"/>)"},
        {QStringLiteral("tutorial"), R"(<path d="M4 5h6a2 2 0 0 1 2 2v13a2 2 0 0 0-2-2H4zM20 5h-6a2 2 0 0 0-2 2v13a2 2 0 0 1 2-2h6z"/>)"},
        {QStringLiteral("batch"), R"(<rect x="7" y="3" width="13" height="13" rx="2"/><path d="M4 7v11a2 2 0 0 0 2 2h11"/>)"},
        {QStringLiteral("policies"), R"(<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>)"},
        {QStringLiteral("chevron"), R"(<path d="M9 5l7 7-7 7"/>)"},
        {QStringLiteral("bolt"), R"(<path d="M13 2L4 14h7l-1 8 9-12h-7z"/>)"},
        {QStringLiteral("shield"), R"(<path d="M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z"/>)"},
        {QStringLiteral("help"), R"(<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7v.5M12 17v.5"/>)"},
        {QStringLiteral("target"), R"(<circle cx="12" cy="12" r="8"/><circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3"/>)"},
        {QStringLiteral("clock"), R"(<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>)"},
        {QStringLiteral("image"), R"(<rect x="3" y="5" width="18" height="14" rx="2"/><circle cx="8.5" cy="10" r="1.5"/><path d="M21 16l-5-5-8 8"/>)"},
        {QStringLiteral("check"), R"(<path d="M5 12.5l4.5 4.5L19 7"/>)"},
        {QStringLiteral("check_circle"), R"(<circle cx="12" cy="12" r="9"/><path d="M8 12.5l3 3 5-6"/>)"},
        {QStringLiteral("warning"), R"(<path d="M12 3.5L2.5 20h19z"/><path d="M12 10v4.5M12 17.2v.3"/>)"},
        {QStringLiteral("error"), R"(<circle cx="12" cy="12" r="9"/><path d="M9 9l6 6M15 9l-6 6"/>)"},
        {QStringLiteral("share"), R"(<circle cx="18" cy="5" r="2.5"/><circle cx="6" cy="12" r="2.5"/><circle cx="18" cy="19" r="2.5"/><path d="M8.2 10.8l7.6-4.4M8.2 13.2l7.6 4.4"/>)"},
        {QStringLiteral("copy"), R"(<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M16 8V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h2"/>)"},
        {QStringLiteral("mail"), R"(<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M3 7l9 6 9-6"/>)"},
        {QStringLiteral("plane"), R"(<path d="M21 4L3 11l6 2 2 6 3-4 4 3z"/><path d="M9 13l12-9"/>)"},
        {QStringLiteral("bubble"), R"(<path d="M12 4a8 8 0 1 1-4.2 14.8L4 20l1.2-3.8A8 8 0 0 1 12 4z"/>)"},
        {QStringLiteral("bubble_phone"), R"(<path d="M12 4a8 8 0 1 1-4.2 14.8L4 20l1.2-3.8A8 8 0 0 1 12 4z"/><path d="M9.5 8.5l1.5 2-1 1a5 5 0 0 0 2.5 2.5l1-1 2 1.5-1 1.5c-3 0-6.5-3.5-6.5-6.5z"/>)"},
        {QStringLiteral("gamepad"), R"(<path d="M7 8h10a4 4 0 0 1 4 4v3a2 2 0 0 1-3.5 1.3L16 15H8l-1.5 1.3A2 2 0 0 1 3 15v-3a4 4 0 0 1 4-4z"/><path d="M8 10.5v3M6.5 12h3M15.5 11.5h.01M17.5 13h.01"/>)"},
        {QStringLiteral("phone"), R"(<path d="M5 4h4l2 5-2.5 1.5a11 11 0 0 0 5 5L15 13l5 2v4a1 1 0 0 1-1 1A16 16 0 0 1 4 5a1 1 0 0 1 1-1z"/>)"},
        {QStringLiteral("video"), R"(<rect x="3" y="7" width="12" height="10" rx="2"/><path d="M15 11l6-3v8l-6-3z"/>)"},
        {QStringLiteral("people"), R"(<circle cx="9" cy="8" r="3"/><path d="M3 19a6 6 0 0 1 12 0"/><circle cx="17" cy="9" r="2.2"/><path d="M16 14a4.5 4.5 0 0 1 5 4.5"/>)"},
        {QStringLiteral("hash"), R"(<path d="M10 4L8 20M16 4l-2 16M5 9h15M4 15h15"/>)"},
        {QStringLiteral("file"), R"(<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/>)"},
        {QStringLiteral("trash"), R"(<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6"/>)"},
        {QStringLiteral("search"), R"(<circle cx="11" cy="11" r="6.5"/><path d="M16 16l4.5 4.5"/>)"},
        {QStringLiteral("play"), R"(<path d="M8 5v14l11-7z"/>)"},
        {QStringLiteral("pause"), R"(<path d="M8 5v14M16 5v14"/>)"},
        {QStringLiteral("stop"), R"(<rect x="6" y="6" width="12" height="12" rx="1.5"/>)"},
        {QStringLiteral("music"), R"(<path d="M9 18V6l11-2v12"/><circle cx="6.5" cy="18" r="2.5"/><circle cx="17.5" cy="16" r="2.5"/>)"},
        {QStringLiteral("save"), R"(<path d="M5 4h11l3 3v13H5z"/><path d="M8 4v5h7V4M8 20v-6h8v6"/>)"},
    };
    return table;
}

QByteArray svgFor(const QString& name, const QColor& color)
{
    // QHash::value returns an empty array for an unknown name.
    const QByteArray body = shapes().value(name);
    // The 0 0 24 24 viewBox matches the coordinates the fragments are drawn in, so any target rect
    // scales them uniformly.
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"C\" "
                     "stroke-width=\"1.8\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
        + body + "</svg>";
    // The quotes are part of the match, so only the attribute value "C" is replaced. name() gives
    // #rrggbb with alpha dropped; for example QColor(255,0,0) becomes stroke="#ff0000".
    svg.replace("\"C\"", "\"" + color.name().toLatin1() + "\"");
    return svg;
}

// Keeps only the name and palette role; the actual colour is looked up at each paint.
class ThemedIconEngine final : public QIconEngine {
public:
    ThemedIconEngine(QString name, QPalette::ColorRole role) : _name(std::move(name)), _role(role) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        const QPalette palette = QApplication::palette();
        // Disabled mode takes the Disabled colour group; every other mode uses the Active group.
        const QColor color = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, _role);
        // The SVG is rebuilt and parsed on every paint, so a palette change shows up on the next
        // repaint.
        QSvgRenderer renderer(svgFor(_name, color));
        // A glyph is square; in a wider box it sits at the start, leaving
        // the rest as the gap before the label.
        const int side = std::min(rect.width(), rect.height());
        renderer.render(painter, QRectF(rect.left(), rect.top() + (rect.height() - side) / 2.0, side, side));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // A fresh QPixmap has undefined content, so it is cleared to transparent before painting.
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return out;
    }
    // QIcon clones its engine when it detaches; the clone keeps the same name and role, so it
    // still follows the palette.
    QIconEngine* clone() const override { return new ThemedIconEngine(_name, _role); }

private:
    QString _name;
    QPalette::ColorRole _role;
};

} // namespace

// The colour is fixed when the pixmap is made, unlike themedIcon.
QPixmap appPixmap(const QString& name, int size, const QColor& color)
{
    const QByteArray svg = svgFor(name, color);
    const qreal ratio = 2.0;
    // Example: size 24 gives a 48x48 pixel buffer. With ratio 2 it counts as 24x24 logical pixels,
    // so the render rect below uses logical size.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

QIcon themedIcon(const QString& name, QPalette::ColorRole role)
{
    // QIcon takes ownership of the engine.
    return QIcon(new ThemedIconEngine(name, role));
}

QIcon appIcon(const QString& name, const QColor& color)
{
    QIcon icon;
    // Only one 24-logical-pixel pixmap is added; QIcon scales it for other requested sizes.
    icon.addPixmap(appPixmap(name, 24, color));
    return icon;
}

} // namespace quillora
