#pragma once
// The instrument's text is Latin-1, one byte a character, both ways: what it answers and what is
// typed or scripted for it.

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

inline QString FromInstrumentBytes(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// None when a character has no Latin-1 byte: QString::toLatin1 would put '?' in its place and
// send another command than the one given.
inline std::optional<QByteArray> ToInstrumentBytes(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() > 0xFF) {
            return std::nullopt;
        }
    }
    return text.toLatin1();
}
