#pragma once
// Counts the posted messages of one number that are handed to any window of the program, while
// it exists. Messages that their delivery step drops (those of a stopped worker run) are not
// counted.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <cstdint>

#include "platform/Window.h"

class PostedMessageCounter : public QObject {
  public:
    explicit PostedMessageCounter(uint32_t message) : message_(message) {
        qApp->installEventFilter(this);
    }
    ~PostedMessageCounter() override { qApp->removeEventFilter(this); }
    PostedMessageCounter(const PostedMessageCounter&) = delete;
    PostedMessageCounter& operator=(const PostedMessageCounter&) = delete;

    int Count() const { return count_; }

  protected:
    // Read through AsPostedMessage, as every receiver does: a message posted by the worker is
    // the GUI's to read only once it has been taken that way.
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        const PostedMessageEvent* posted = AsPostedMessage(event);
        if (posted != nullptr && posted->Message == message_) {
            ++count_;
        }
        return false;
    }

  private:
    uint32_t message_;
    int count_ = 0;
};
