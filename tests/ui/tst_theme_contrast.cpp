/*
 * Checks that the light and dark theme colours keep enough contrast, using the relative-luminance
 * contrast ratio. The data table lists foreground/background name pairs, text at 4.5 and control
 * outlines at 3, for each look. The test maps the names to the theme's fields and compares the
 * ratio with the minimum. A second test checks that the palette built from the colours carries
 * them and stays readable.
 */
#include "ui/AppThemes.h"

#include <QtTest>

using namespace quillora;

namespace {

double luminance(const QColor& c)
{
    // Linearises one sRGB channel from 0 to 1: small values are divided by 12.92, and larger ones
    // follow the 2.4 power curve. The weights below then give white a luminance of 1 and black a
    // luminance of 0.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter plus 0.05 over darker plus 0.05, so the order of the arguments does not matter;
    // white on black gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// Every text and every control's outline readable in both looks (WCAG AA:
// 4.5 for text, 3 for the outlines and indicators that show a control).
class TstThemeContrast : public QObject {
    Q_OBJECT

private slots:
    // Each pair is named "foreground/background"; 10 text pairs and 7 control pairs per look give
    // 34 rows, named like "dark text muted/surface".
    void pairs_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("what");
        QTest::addColumn<double>("minimum");
        const QStringList texts{"onSurface/surface", "onSurface/background", "muted/surface", "muted/background",
                                "primary/surface",   "primary/background",   "error/surface", "error/background",
                                "onPrimary/primary", "white/success"};
        const QStringList controls{"controlOutline/surface", "controlOutline/background", "primary/surface",
                                   "success/surface", "error/surface", "warning/surface",
                                   "warning/background"};
        for (const bool dark : {false, true}) {
            const char* look = dark ? "dark" : "light";
            for (const QString& pair : texts)
                QTest::addRow("%s text %s", look, qPrintable(pair)) << dark << pair << 4.5;
            for (const QString& pair : controls)
                QTest::addRow("%s control %s", look, qPrintable(pair)) << dark << pair << 3.0;
        }
    }

    void pairs()
    {
        QFETCH(bool, dark);
        QFETCH(QString, what);
        QFETCH(double, minimum);
        const ThemeColors c = dark ? AppThemes::darkColors() : AppThemes::lightColors();
        // Maps the pair names to the theme's fields; "white" is fixed white so that text on the
        // success colour is checked.
        const QHash<QString, QColor> colour{{"onSurface", c.onSurface}, {"surface", c.surface},
                                            {"background", c.background}, {"muted", c.muted},
                                            {"primary", c.primary}, {"onPrimary", c.onPrimary},
                                            {"error", c.error}, {"success", c.success},
                                            {"controlOutline", c.controlOutline}, {"warning", c.warning},
                                            {"white", QColor(Qt::white)}};
        const QStringList parts = what.split(QLatin1Char('/'));
        const double ratio = contrast(colour.value(parts[0]), colour.value(parts[1]));
        // On failure the message gives the pair and its ratio to two decimals, e.g.
        // "muted/surface: 3.87".
        QVERIFY2(ratio >= minimum, qPrintable(QStringLiteral("%1: %2").arg(what).arg(ratio, 0, 'f', 2)));
    }

    // The palette the widgets draw with carries the same colours, disabled
    // text included (muted, still readable).
    void paletteCarriesThem()
    {
        for (const bool dark : {false, true}) {
            const ThemeColors c = dark ? AppThemes::darkColors() : AppThemes::lightColors();
            const QPalette p = AppThemes::palette(c);
            QCOMPARE(p.color(QPalette::WindowText), c.onSurface);
            QCOMPARE(p.color(QPalette::Disabled, QPalette::ButtonText), c.muted);
            // Disabled text is checked against the edit background, and highlighted text against
            // the highlight colour.
            QVERIFY(contrast(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Base)) >= 4.5);
            QVERIFY(contrast(p.color(QPalette::HighlightedText), p.color(QPalette::Highlight)) >= 4.5);
            // The check-mark image path stored in the theme must point at an existing file.
            QVERIFY(QFile::exists(c.checkMark));
        }
    }
};

QTEST_MAIN(TstThemeContrast)
#include "tst_theme_contrast.moc"
