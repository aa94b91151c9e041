/*
 * Collects log text through Qt's process-wide message handler. The constructor publishes the
 * object in a static pointer before installing the handler, which appends matching messages to a
 * list under a mutex; readers copy that list under the same mutex. Keep one instance at a time,
 * since the static pointer holds one object and is cleared on destruction.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstring>

// Records the messages of one logging category while it exists, then restores the previous
// message handler.
class LogCapture
{
public:
    explicit LogCapture(const char *category)
        : m_category(category)
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }

    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

    bool contains(const QString &text) const
    {
        return lines().join(QLatin1Char('\n')).contains(text);
    }

    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        LogCapture *capture = s_current;
        if (capture && context.category
            && std::strcmp(context.category, capture->m_category) == 0) {
            QMutexLocker locker(&capture->m_mutex);
            capture->m_lines.append(message);
        }
        // The lock ended with the block above, so the previous handler runs without it.
        if (capture && capture->m_previous)
            capture->m_previous(type, context, message);
    }

    static inline LogCapture *s_current = nullptr;
    // Kept as a pointer, not copied, so the text must outlive the capture.
    const char *m_category;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
