#pragma once
// Text measurement for layout code, behind a seam so tests can give fixed metrics.

#include <QFont>
#include <QString>
#include <functional>

using TextWidthFunction = std::function<int(const QFont& font, const QString& text)>;

// Width in pixels of the text drawn in the font.
int MeasureTextWidth(const QFont& font, const QString& text);
// Installs a replacement; an empty function restores real measurement. Returns the previous one.
TextWidthFunction SetTextWidthFunction(TextWidthFunction function);

// The face the displays use, with the system sans-serif as fallback, sized so that its line
// (ascent plus descent) is lineHeight pixels high: the largest size whose line is no taller,
// so the text stays inside a rectangle of that height.
QFont MakeDisplayFont(int lineHeight);
