#pragma once

#include "installer/system/errors.h"

namespace Lib7z {

// Every failure of the 7z layer leaves as this exception, with a user-readable message.
class SevenZipException : public Nuvex::Error
{
public:
    explicit SevenZipException(const QString &message)
        : Nuvex::Error(message)
    {
    }
    explicit SevenZipException(const char *message)
        : Nuvex::Error(QString::fromLocal8Bit(message))
    {
    }
    ~SevenZipException() override = default;
};

} // namespace Lib7z
