#pragma once

#include <QString>

#include <exception>

namespace Nuvex {

// The one exception type of the library. The translated message travels in message();
// what() is the standard exception's own and never carries it.
class Error : public std::exception
{
public:
    explicit Error(const QString &message)
        : m_message(message)
    {
    }
    ~Error() override = default;

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace Nuvex
