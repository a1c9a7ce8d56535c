#pragma once

#include <QWidget>

class QGridLayout;
class QPushButton;

namespace quillora {

class Navigation;
class TaskCard;
class ThemeManager;
enum class Place;

// The start page behind the lock gate: three everyday task cards and a
// fold-out section with the encryption and decryption cards. A card whose
// screen is not part of the program yet is shown disabled.
class MainHomeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTwoColumnMinWidth = 900;

    MainHomeScreen(Navigation& navigation, ThemeManager& themes, QWidget* parent = nullptr);

    bool showAdvanced() const { return _showAdvanced; }
    void setShowAdvanced(bool show);
    // Columns of the advanced grids for the width they have now.
    int advancedColumns() const { return _columns; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TaskCard* _card(const char* titleKey, const char* subtitleKey, const QString& icon, const QColor& accent,
                    bool primary, Place place);
    void _layoutGrids();

    Navigation& _navigation;
    bool _showAdvanced = false;
    int _columns = 1;
    QPushButton* _foldButton;
    QWidget* _advanced;
    QWidget* _column;
    QGridLayout* _encryptionGrid;
    QGridLayout* _decryptionGrid;
    QList<TaskCard*> _encryptionCards;
    QList<TaskCard*> _decryptionCards;
};

} // namespace quillora
