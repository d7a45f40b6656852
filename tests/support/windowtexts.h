#ifndef KORVANE_TESTS_WINDOWTEXTS_H
#define KORVANE_TESTS_WINDOWTEXTS_H

#include <QString>

// The window's texts as its users read them, written once for every test that expects them.
namespace windowtexts {

inline const QString errorTitle = QStringLiteral("Ошибка");
inline const QString retryButtonText = QStringLiteral(" Попробовать еще раз");

// Status lines, step by step.
inline const QString loading = QStringLiteral("Загрузка");
inline const QString checkingRuntime = QStringLiteral("Загрузка...");
inline const QString downloadingRuntime = QStringLiteral("Загрузка Java");
inline const QString unpackingRuntime = QStringLiteral("Распаковка java");
inline const QString checkingLauncher = QStringLiteral("Загрузка....");
inline const QString downloadingLauncher = QStringLiteral("Загрузка лаунчера");

// Messages. The description's ends where its reason in parentheses begins.
inline const QString descriptionFailed = QStringLiteral(
    "Не удалось получить ответ от сервера. \nПроверьте свое интернет-подключение.\n\n(");
inline const QString descriptionTooLarge =
    descriptionFailed + QStringLiteral("ответ сервера слишком большой)");
inline const QString descriptionWrong =
    descriptionFailed + QStringLiteral("неверный ответ сервера)");
inline const QString archiveFailed = QStringLiteral("Не удалось скачать пакет java");
inline const QString archiveDamaged = QStringLiteral("Скачанный пакет java повреждён");
inline const QString archiveDisk =
    QStringLiteral("Невозможно получить доступ к диску для скачивания java");
// Both are followed by two line feeds and the zip reader's text.
inline const QString archiveUnopened = QStringLiteral("Невозможно открыть архив с java");
inline const QString archiveUnextracted = QStringLiteral("Невозможно извлечь java из архива");
inline const QString unpackedRuntimeWrong =
    QStringLiteral("Файлы java после распаковки архива не совпадают с ожидаемыми");
inline const QString launcherFailed = QStringLiteral("Не удалось скачать лаунчер");
inline const QString launcherDamaged = QStringLiteral("Скачанный лаунчер повреждён");
inline const QString launcherDisk =
    QStringLiteral("Невозможно получить доступ к диску для скачивания лаунчера");
inline const QString launcherNotStarted = QStringLiteral("Не удалось запустить лаунчер");

} // namespace windowtexts

#endif
