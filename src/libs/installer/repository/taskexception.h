#pragma once

#include "filetaskitem.h"
#include "handedoverexception.h"

#include <QMetaType>
#include <QNetworkProxy>
#include <QString>

namespace Nuvex {

// A failure of a task, carried by its future to the thread that waits for it; read message().
class TaskException : public HandedOverException
{
public:
    TaskException() = default;
    explicit TaskException(const QString &message)
        : m_message(message)
    {
    }
    ~TaskException() override;

    QString message() const { return m_message; }

    void raise() const override
    {
        takeOver();
        throw *this;
    }
    TaskException *clone() const override { return published(new TaskException(*this)); }

private:
    QString m_message;
};

// A server or a proxy wants credentials the task does not have (or that it refused).
class AuthenticationRequiredException : public TaskException
{
public:
    enum Type { Proxy = 0, Server = 1 };

    AuthenticationRequiredException(Type type, const QString &message)
        : TaskException(message)
        , m_type(type)
    {
    }
    ~AuthenticationRequiredException() override;

    Type type() const { return m_type; }
    QNetworkProxy proxy() const { return m_proxy; }
    void setProxy(const QNetworkProxy &proxy) { m_proxy = proxy; }
    FileTaskItem taskItem() const { return m_fileTaskItem; }
    void setFileTaskItem(const FileTaskItem &item) { m_fileTaskItem = item; }

    void raise() const override
    {
        takeOver();
        throw *this;
    }
    AuthenticationRequiredException *clone() const override
    {
        return published(new AuthenticationRequiredException(*this));
    }

private:
    Type m_type;
    QNetworkProxy m_proxy;
    FileTaskItem m_fileTaskItem;
};

} // namespace Nuvex

Q_DECLARE_METATYPE(Nuvex::TaskException)
