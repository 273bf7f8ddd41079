#pragma once
// Helpers shared by the graph, totalizer and log interval window tests.

#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <string>

// Saves a picture of the widget into $K740_SHOT_DIR/<name>.png when that variable is set.
inline void SaveShot(QWidget* widget, const char* name) {
    const char* dir = std::getenv("K740_SHOT_DIR");
    if (dir != nullptr && *dir != '\0') {
        widget->grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    }
}

// The highest row of column x drawn in colour, or -1 when the column has none.
inline int LitRow(const QImage& image, int x, QRgb colour) {
    for (int y = 0; y < image.height(); ++y) {
        if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
            return y;
        }
    }
    return -1;
}
