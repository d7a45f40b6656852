#include "zippaths.h"

#include <QDir>
#include <QStringList>

namespace {

// Windows drops trailing dots and spaces from every path component; a component
// left with nothing but dots could climb, so it is taken as "..".
QString windowsComponent(const QString& component)
{
    if (component == QLatin1String(".") || component == QLatin1String(".."))
        return component;
    int end = component.size();
    while (
        end > 0
        && (component.at(end - 1) == QLatin1Char('.') || component.at(end - 1) == QLatin1Char(' ')))
        --end;
    if (end > 0)
        return component.left(end);
    return component.count(QLatin1Char('.')) >= 2 ? QStringLiteral("..") : QStringLiteral(".");
}

QStringList resolvedComponents(const QString& path, bool windowsRules)
{
    QString cleaned = QDir::cleanPath(path);
    if (windowsRules) {
        cleaned.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QStringList parts = cleaned.split(QLatin1Char('/'));
        for (QString& part : parts)
            part = windowsComponent(part);
        cleaned = QDir::cleanPath(parts.join(QLatin1Char('/')));
    }
    return cleaned.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool isRooted(const QString& path, bool windowsRules)
{
    return path.startsWith(QLatin1Char('/'))
        || (windowsRules && path.startsWith(QLatin1Char('\\')));
}

} // namespace

bool isPathConfined(const QString& path, const QString& directory, bool mayBeDirectoryItself,
                    bool windowsRules)
{
    // The system would take a name only up to its first NUL: such a name is no path at all.
    if (path.contains(QChar(0)))
        return false;
    if (isRooted(path, windowsRules) != isRooted(directory, windowsRules))
        return false;
    const QStringList pathParts = resolvedComponents(path, windowsRules);
    const QStringList dirParts = resolvedComponents(directory, windowsRules);
    if (pathParts.contains(QLatin1String("..")))
        return false;
    const int minimum = dirParts.size() + (mayBeDirectoryItself ? 0 : 1);
    if (pathParts.size() < minimum)
        return false;
    for (int i = 0; i < dirParts.size(); ++i) {
        if (pathParts.at(i) != dirParts.at(i))
            return false;
    }
    return true;
}
