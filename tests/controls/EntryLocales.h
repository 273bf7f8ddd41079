#pragma once
// What the number-entry tables share: the two locales an entry is tried in, the two ways it
// reaches a field, and giving a field a text one way or the other.

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QPlainTextEdit>
#include <QString>
#include <QTest>
#include <ostream>
#include <string>

enum class Language { English, German };
enum class Way { Paste, Type };

inline QLocale LocaleOf(Language language) {
    return language == Language::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                         : QLocale(QLocale::German, QLocale::Germany);
}

inline void PrintTo(Language language, std::ostream* out) {
    *out << (language == Language::English ? "en_US" : "de_DE");
}
inline void PrintTo(Way way, std::ostream* out) {
    *out << (way == Way::Paste ? "pasted" : "typed");
}

// Clears the field as a user would, then gives it the text the way chosen.
inline void GiveText(QPlainTextEdit* edit, const std::string& text, Way way) {
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    const QString given = QString::fromStdString(text);
    if (way == Way::Paste) {
        QGuiApplication::clipboard()->setText(given);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else {
        QTest::keyClicks(edit, given);
    }
}
