#pragma once
// A picture of the screen as the user sees it: every visible top-level window drawn at its place
// on a grey desktop. Saved as $K740_SHOT_DIR/<name>.png when that variable is set.

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <cstdlib>
#include <string>

inline void SaveScreenPicture(const char* name) {
    const char* dir = std::getenv("K740_SHOT_DIR");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    QApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QImage picture(screen.size(), QImage::Format_RGB32);
    picture.fill(QColor(90, 110, 130));
    QPainter painter(&picture);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            painter.drawPixmap(window->geometry().topLeft() - screen.topLeft(), window->grab());
            painter.setPen(Qt::white);
            painter.drawRect(window->geometry().adjusted(0, 0, -1, -1));
        }
    }
    painter.end();
    picture.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}
