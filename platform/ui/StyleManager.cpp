/*
 * Switches the look of the whole application between the one it started with and style sheets
 * embedded as resources. The sheets are parsed once, on first use; the leading comment gives each
 * its name and palette, and a sheet without a usable header is left out. TrySetStyle saves the
 * current look before it applies the first of them, so that the default name can bring it back
 * later. The saved look and the active name sit in function-level statics shared by these calls.
 */
#include "ui/StyleManager.h"

#include "ui/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPalette>
#include <QRegularExpression>
#include <QStyle>

#include <optional>
#include <vector>

namespace {

// Reserved: TrySetStyle tests this name before it looks at the embedded styles, so a sheet needs a
// different one to be selectable.
const QString kDefaultStyleName = QStringLiteral("Windows");

struct StyleResource {
    QString name;
    QString sheet;
    QPalette palette;
};

// Reads the header comment of a style sheet: "@name <display name>" and
// "@palette [Group.]Role #rrggbb" lines. Roles a group does not name are left as Qt's
// defaults derive them; a role without a group sets all groups.
std::optional<StyleResource> parseStyle(const QString& sheet) {
    const qsizetype end = sheet.indexOf(QStringLiteral("*/"));
    // A sheet must open with a comment that is closed. Only the text up to its end is searched, so
    // an @name further down has no effect.
    if (!sheet.trimmed().startsWith(QStringLiteral("/*")) || end < 0) return std::nullopt;
    const QString header = sheet.left(end);

    StyleResource style;
    style.sheet = sheet;
    static const QRegularExpression nameLine(QStringLiteral(R"(@name\s+([^\r\n]+))"));
    if (const auto m = nameLine.match(header); m.hasMatch()) style.name = m.captured(1).trimmed();
    if (style.name.isEmpty()) return std::nullopt;

    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    const QMetaEnum groups = QMetaEnum::fromType<QPalette::ColorGroup>();
    // "@palette Disabled.Text #6b7a8c" captures Disabled, Text and #6b7a8c; without a group the
    // first capture is empty.
    static const QRegularExpression paletteLine(
        QStringLiteral(R"(@palette\s+(?:(\w+)\.)?(\w+)\s+(#[0-9A-Fa-f]{6}))"));
    // All groups first, so that a group's own colour wins over the shared one.
    for (const bool grouped : {false, true}) {
        for (auto it = paletteLine.globalMatch(header); it.hasNext();) {
            const auto m = it.next();
            // The first pass skips the lines with a group, the second those without.
            if (m.captured(1).isEmpty() == grouped) continue;
            bool roleOk = false;
            const int role = roles.keyToValue(m.captured(2).toLatin1().constData(), &roleOk);
            // An unknown role or group name skips its own line, and the rest of the header still
            // counts.
            if (!roleOk) continue;
            const QColor color(m.captured(3));
            if (!grouped) {
                style.palette.setColor(static_cast<QPalette::ColorRole>(role), color);
                continue;
            }
            bool groupOk = false;
            const int group = groups.keyToValue(m.captured(1).toLatin1().constData(), &groupOk);
            if (groupOk)
                style.palette.setColor(static_cast<QPalette::ColorGroup>(group),
                                       static_cast<QPalette::ColorRole>(role), color);
        }
    }
    return style;
}

const std::vector<StyleResource>& embeddedStyles() {
    static const std::vector<StyleResource> styles = [] {
        std::vector<StyleResource> list;
        const QDir dir(QStringLiteral(":/styles"));
        for (const QString& file :
             dir.entryList({QStringLiteral("*.qss")}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(file));
            if (!f.open(QIODevice::ReadOnly)) continue;
            if (auto style = parseStyle(QString::fromUtf8(f.readAll())))
                list.push_back(std::move(*style));
        }
        return list;
    }();
    return styles;
}

// The look the application had before the first style was applied.
struct DefaultLook {
    QString styleName;
    QPalette palette;
    QString sheet;
};

std::optional<DefaultLook>& defaultLook() {
    static std::optional<DefaultLook> look;
    return look;
}

QString& activeName() {
    static QString name = kDefaultStyleName;
    return name;
}

// Only the first call saves. A later one would store an embedded style's look as the default.
void rememberDefaultLook() {
    if (!defaultLook())
        defaultLook() =
            DefaultLook{QApplication::style()->name(), QApplication::palette(), qApp->styleSheet()};
}

void showNotFound(const QString& name) {
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"),
                                QStringLiteral("Style '%1' not found").arg(name),
                                QMessageBox::Close, DialogParent());
    // Keeps a name that contains markup from being rendered as rich text.
    box->setTextFormat(Qt::PlainText);
    ExecOwned(box);
}

}   // namespace

bool TStyleManager::TrySetStyle(const QString& name, bool showErrorDialog) {
    if (!qApp) return false;
    if (name.compare(kDefaultStyleName, Qt::CaseInsensitive) == 0) {
        // Empty until an embedded style has been applied; before that there is nothing to put back
        // and only the name is set.
        if (const auto& look = defaultLook()) {
            qApp->setStyleSheet(look->sheet);
            if (!look->styleName.isEmpty()) QApplication::setStyle(look->styleName);
            // Comes after setStyle, which would otherwise replace this palette with the style's
            // own.
            QApplication::setPalette(look->palette);
        }
        activeName() = kDefaultStyleName;
        return true;
    }
    for (const StyleResource& style : embeddedStyles()) {
        // When two sheets carry the same name, the first in file name order wins.
        if (style.name.compare(name, Qt::CaseInsensitive) != 0) continue;
        rememberDefaultLook();
        // The style first: setting it resets the palette to the style's own.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(style.palette);
        qApp->setStyleSheet(style.sheet);
        // The style's own spelling, not the caller's: asking for "onyx blue" makes "Onyx Blue" the
        // active name.
        activeName() = style.name;
        return true;
    }
    if (showErrorDialog) showNotFound(name);
    return false;
}

QStringList TStyleManager::StyleNames() {
    QStringList names{kDefaultStyleName};
    for (const StyleResource& style : embeddedStyles())
        names << style.name;
    return names;
}

QString TStyleManager::ActiveStyleName() {
    return activeName();
}
