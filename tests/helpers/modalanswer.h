#pragma once

// Answers a modal window from inside its own event loop, as a person would: polls the active
// modal widget until one matches, hands it over once, and stops. Used for dialogs and plain
// message boxes that no automatic answer reaches.

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

inline void whenModalAppears(QObject *context, const std::function<bool(QWidget *)> &matches,
    const std::function<void(QWidget *)> &answer)
{
    auto *timer = new QTimer(context);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, context, [timer, matches, answer] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || !matches(modal))
            return;
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// A matcher for whenModalAppears: the window of that object name.
inline std::function<bool(QWidget *)> modalNamed(const QString &objectName)
{
    return [objectName](QWidget *widget) { return widget->objectName() == objectName; };
}
