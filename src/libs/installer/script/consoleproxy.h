#pragma once

#include <QObject>
#include <QString>

namespace Nuvex {

// "console" and "print" of scripts: their text goes to the installation log.
class ConsoleProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ConsoleProxy)

public:
    ConsoleProxy() = default;

public slots:
    void log(const QString &log);
};

} // namespace Nuvex
